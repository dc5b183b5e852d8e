'use strict';
// The viewer's page: everything is built with createElement and textContent from the data
// embedded in the page, so no recorded text is ever read as markup.
// The short keys of the data (a poll's 't', 'm', 'y', 'k', ...) are named, each with what it
// holds, in viewer/page_keys.h.
(function () {
  const data = JSON.parse(document.getElementById('data').textContent);
  const polls = data.polls;
  const count = polls.length;
  const SVG = 'http://www.w3.org/2000/svg';
  const strategies = ['class', 'layout', 'labels', 'repeated'];

  function el(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }
  function svg(tag, attrs) {
    const e = document.createElementNS(SVG, tag);
    for (const key in attrs) e.setAttribute(key, attrs[key]);
    return e;
  }
  function add(parent, ...children) {
    for (const c of children) if (c !== null && c !== undefined) parent.append(typeof c === 'string' ? document.createTextNode(c) : c);
    return parent;
  }
  function badge(text, kind) {
    return el('span', 'badge' + (kind ? ' ' + kind : ''), text);
  }

  // ---- The state of every poll, carrying forward what a poll only gives when it changed.
  const carried = ['t', 'm', 'y', 'c', 'u', 'k'];
  const states = new Array(count);
  const lastDiscovery = new Array(count);
  {
    let current = { t: [], m: [], y: [], c: null, u: null, k: { h: [], c: [], m: null } };
    let discovery = -1;
    for (let i = 0; i < count; i++) {
      const p = polls[i];
      if (carried.some((key) => key in p)) {
        current = Object.assign({}, current);
        for (const key of carried) if (key in p) current[key] = p[key];
      }
      states[i] = current;
      if ('d' in p) discovery = p.d;
      lastDiscovery[i] = discovery;
    }
  }
  const first = count ? polls[0].at : 0;
  function seconds(i) {
    return ((polls[i].at - first) / 1000).toFixed(1) + ' s';
  }
  function clock(i) {
    const d = new Date(polls[i].at);
    return isNaN(d) ? String(polls[i].at) : d.toISOString().replace('T', ' ').replace('Z', ' UTC');
  }
  function events(i) {
    const out = [];
    for (const line of polls[i].e || []) {
      try {
        out.push({ line, event: JSON.parse(line) });
      } catch (e) {
        out.push({ line, event: {} });
      }
    }
    return out;
  }

  // ---- The skeleton.
  const header = el('header');
  const lanes = data.lanes;
  add(header, el('h1', null, 'voxtrail-inspect: ' + data.file));
  const s = data.settings;
  add(header, el('p', null, count + ' polls over ' + (count ? seconds(count - 1) : '0 s') + ', ' +
    data.discoveries.length + ' discoveries, ' + lanes.length + ' participants, ' + duration(data.talk) +
    ' of speaking; strategy ' +
    (s.strategy === null ? 'any' : s.strategy) + ', probe class ' + s.probeClass +
    (s.ignore ? ', ignoring your name' : '')));
  add(header, el('p', 'keys', 'Click the timeline or use \u2190 \u2192 (Shift: 10 polls), Page Up / Page Down (discovery polls), Home / End.'));
  document.body.append(header);

  const timeline = el('section');
  timeline.id = 'timeline';
  const tracks = [];
  function row(name, className, talk) {
    const r = el('div', 'row ' + (className || ''));
    const label = el('div', 'row-name', name);
    label.title = name;
    const track = el('div', 'track');
    track.append(el('div', 'cursor'));
    tracks.push(track);
    add(r, label, track, el('div', 'talk', talk || ''));
    timeline.append(r);
    return { row: r, track };
  }
  // A length of time as a person reads it: 8.4 s, 3 min 05 s, 1 h 02 min.
  function duration(ms) {
    const s = Math.floor(ms / 1000);
    if (s < 60) return (Math.floor(ms / 100) / 10).toFixed(1) + ' s';
    if (s < 3600) return Math.floor(s / 60) + ' min ' + String(s % 60).padStart(2, '0') + ' s';
    return Math.floor(s / 3600) + ' h ' + String(Math.floor(s / 60) % 60).padStart(2, '0') + ' min';
  }
  function left(i) {
    return (count ? (i / count) * 100 : 0) + '%';
  }
  for (const lane of lanes) {
    const { row: r, track } = row(lane.name, 'lane',
      duration(lane.talk) + ' \u00b7 ' + Math.round(lane.share * 100) + ' %');
    r.dataset.name = lane.name;
    r.dataset.talk = lane.talk;
    r.lastChild.title = lane.name + ' spoke ' + duration(lane.talk) + ', ' +
      (lane.share * 100).toFixed(1) + ' % of the ' + duration(data.talk) + ' anyone spoke';
    for (const [a, b] of lane.spans) {
      const span = el('div', 'span');
      span.dataset.name = lane.name;
      span.dataset.from = a;
      span.dataset.to = b;
      span.style.left = left(a);
      span.style.width = ((b - a + 1) / count) * 100 + '%';
      span.title = lane.name + ' speaking, polls ' + a + '\u2013' + b + ' (' + seconds(a) + ' to ' + seconds(b) + ')';
      track.append(span);
    }
  }
  // Where the call was open, and where its tab was hidden (the speaker then stands).
  for (const [name, key, className] of [['call open', 'o', 'open'], ['tab hidden', 'h', 'hidden']]) {
    const { track } = row(name, 'states');
    for (let a = 0; a < count; a++) {
      if (!polls[a][key]) continue;
      let b = a;
      while (b + 1 < count && polls[b + 1][key]) b++;
      const run = el('div', 'state ' + className);
      run.style.left = left(a);
      run.style.width = ((b - a + 1) / count) * 100 + '%';
      run.title = name + ', polls ' + a + '\u2013' + b;
      track.append(run);
      a = b;
    }
  }
  {
    const { track } = row('events');
    for (let i = 0; i < count; i++) {
      for (const { line, event } of events(i)) {
        if (event.type !== 'meet' && event.type !== 'view' && event.type !== 'mic') continue;
        const mark = el('div', 'mark ' + event.type);
        mark.style.left = left(i + 0.5);
        mark.title = 'poll ' + i + ': ' + line;
        track.append(mark);
      }
    }
    const { track: discoveries } = row('discovery polls');
    for (const d of data.discoveries) {
      const mark = el('div', 'mark discovery' + (d.chosen >= 0 ? ' open' : ''));
      mark.style.left = left(d.poll + 0.5);
      mark.title = 'poll ' + d.poll + ': ' + d.verdict;
      discoveries.append(mark);
    }
  }
  const legend = el('div', 'legend');
  for (const [name, color] of [['speaking', 'speak'], ['meet', 'meet'], ['view', 'view'], ['mic', 'mic'], ['discovery (darker: a call page chosen)', 'disc']]) {
    const swatch = el('i');
    swatch.style.background = 'var(--' + color + ')';
    add(legend, swatch, name);
  }
  timeline.append(legend);
  document.body.append(timeline);

  const detail = el('section');
  detail.id = 'detail';
  const main = el('div');
  const pollPanel = el('div', 'panel');
  pollPanel.id = 'poll';
  const tilesPanel = el('div', 'panel');
  tilesPanel.id = 'tiles';
  const markerPanel = el('div', 'panel');
  markerPanel.id = 'marker';
  const pagesPanel = el('div', 'panel');
  pagesPanel.id = 'pages';
  add(main, pollPanel, tilesPanel, markerPanel, pagesPanel);
  const log = el('div', 'panel');
  log.id = 'log';
  add(detail, main, log);
  document.body.append(detail);

  // ---- The selected poll.
  function renderPoll(i) {
    const p = polls[i];
    const st = states[i];
    pollPanel.replaceChildren();
    add(pollPanel, el('h2', null, 'Poll ' + i + ' of ' + (count - 1) + ' \u00b7 ' + clock(i) + ' \u00b7 +' + seconds(i)));
    const line = el('div');
    if ('d' in p) add(line, badge('discovery poll', 'on'));
    add(line, badge(p.o ? 'call open' : 'no call', p.o ? 'on' : null));
    if (p.h) add(line, badge('tab hidden: the speaker stands', 'warn'));
    if (p.w) add(line, badge('warming up: ' + p.w + ' samples to go', 'warn'));
    if (p.q) add(line, badge('in doubt', 'bad'));
    if (p.x) add(line, badge('not sampled (hidden)', 'warn'));
    add(line, badge('speaking: ' + (p.s === null ? 'nobody' : p.s), p.s === null ? null : 'on'));
    pollPanel.append(line);
    const facts = el('table');
    const fact = (name, value) => add(facts, add(el('tr'), el('th', null, name), el('td', null, value)));
    fact('call', st.c ? (st.c.app + (st.c.code ? ' \u00b7 ' + st.c.code : ' \u00b7 no code')) : 'none');
    fact('names', st.m.length ? st.m.join(', ') : 'none');
    fact('your tile', st.y.length ? 'refs ' + st.y.join(', ') : 'not found');
    fact('microphone', st.u === null ? 'not read yet' : (st.u.length ? st.u.join(', ') : 'none'));
    pollPanel.append(facts);
    renderTiles(i);
    renderMarker(i);
  }

  // A tile's signature against the previous poll's, the differing stretch marked.
  function sigDiff(shown) {
    const cell = el('div', 'sig');
    if (shown === null) return add(cell, el('span', 'muted', 'none yet'));
    if ('s' in shown) return add(cell, el('span', null, shown.s), shown.first ? el('span', 'muted', '  (first signature)') : null);
    const line = (label, middle) => add(el('div'), el('span', 'muted', label), shown.h, middle, shown.t);
    return add(cell, line('was: ', el('del', null, shown.was)), line('now: ', el('mark', null, shown.now)));
  }

  function renderTiles(i) {
    const p = polls[i];
    const tracked = states[i].t;
    tilesPanel.replaceChildren(el('h2', null, 'Followed tiles (' + tracked.length + ')'));
    if (!tracked.length) {
      tilesPanel.append(el('p', 'muted', 'No tile is followed.'));
      return;
    }
    const table = el('table');
    add(table, add(el('tr'), el('th', null, '#'), el('th', null, 'name'), el('th', null, 'refs'),
      el('th', null, 'changes (last ' + data.window + ')'), el('th', null, 'signature against the previous poll')));
    tracked.forEach(([name, refs], k) => {
      const [sigId, flags, read] = p.g[k];
      const tr = el('tr', 'tile-row');
      tr.dataset.name = name;
      const changes = el('td');
      const bar = el('span', 'flags');
      for (const f of flags) bar.append(el('span', f === '1' ? 'on' : null));
      const n = [...flags].filter((f) => f === '1').length;
      const changedNow = !p.x && read && flags.endsWith('1');
      add(changes, bar, ' ' + n + (n >= data.minChanges ? ' \u2265 ' + data.minChanges : ''),
        changedNow ? el('span', 'changed', ' changed') : null,
        p.x ? el('span', 'muted', ' not sampled') : (read ? null : el('span', 'muted', ' not read')));
      const shown = sigId < 0 ? null : JSON.parse(data.signatures[sigId]);
      add(tr, el('td', null, k + 1), el('td', null, name), el('td', null, refs.join(', ')), changes,
        add(el('td'), sigDiff(shown)));
      table.append(tr);
    });
    tilesPanel.append(table);
  }

  function renderMarker(i) {
    const k = states[i].k;
    markerPanel.replaceChildren(el('h2', null, 'Marker class learning'));
    add(markerPanel, el('p', null, 'marker: ' + (k.m === null ? 'none yet' : k.m) + ' \u00b7 confirmed: ' +
      (k.c.length ? k.c.join(', ') : 'none')));
    if (!k.h.length) {
      markerPanel.append(el('p', 'muted', 'No class has been seen on exactly one tile.'));
      return;
    }
    const table = el('table');
    add(table, add(el('tr'), el('th', null, 'class'), el('th', null, 'held last by'), el('th', null, 'moved'),
      el('th', null, 'confirmed'), el('th', null, '')));
    for (const [cls, last, moved] of k.h) {
      const tr = el('tr');
      add(tr, el('td', null, cls + (cls === data.settings.probeClass ? ' (probe class)' : '')),
        el('td', null, last === '' ? 'your tile' : last), el('td', null, moved ? 'yes' : 'no'),
        el('td', null, k.c.includes(cls) ? 'yes' : ''), el('td', null, cls === k.m ? 'the marker' : ''));
      table.append(tr);
    }
    markerPanel.append(table);
  }

  // ---- The pages of the discovery at or before the selected poll.
  const hidden = new Set();
  function renderPages(i) {
    pagesPanel.replaceChildren();
    const j = lastDiscovery[i];
    if (j < 0) {
      add(pagesPanel, el('h2', null, 'Captured pages'), el('p', 'muted', 'No discovery before this poll.'));
      return;
    }
    const d = data.discoveries[j];
    add(pagesPanel, el('h2', null, 'Discovery at poll ' + d.poll + (d.poll === i ? '' : ' (the latest before this poll)')));
    const verdict = el('p');
    add(verdict, badge(d.verdict, d.verdict === 'open' ? 'on' : (d.verdict === 'no call' ? null : 'warn')),
      d.why + ' \u00b7 threshold ' + d.threshold + ' \u00b7 ' + d.areas.length + ' page' + (d.areas.length === 1 ? '' : 's') + ' in front');
    pagesPanel.append(verdict);
    const toggles = el('div', 'toggles');
    for (const name of strategies.concat(['cand', 'bar'])) {
      const label = el('label');
      const box = el('input');
      box.type = 'checkbox';
      box.checked = !hidden.has(name);
      box.addEventListener('change', () => {
        if (box.checked) hidden.delete(name); else hidden.add(name);
        for (const f of pagesPanel.querySelectorAll('.drawing')) f.classList.toggle('hide-' + name, !box.checked);
      });
      const swatch = el('span', 'swatch');
      swatch.style.borderColor = name === 'cand' ? '#444' : 'var(--' + name + ')';
      add(label, box, ' ', swatch, name === 'cand' ? 'candidate names' : (name === 'bar' ? 'controls bar' : name + ' tiles'));
      toggles.append(label);
    }
    pagesPanel.append(toggles);
    d.areas.forEach((area, k) => pagesPanel.append(renderArea(area, k, k === d.chosen)));
  }

  function renderArea(area, k, chosen) {
    const box = el('div', 'area' + (chosen ? ' chosen-area' : ''));
    add(box, el('h3', null, 'Page ' + (k + 1) + ': ' + area.app + (chosen ? ' \u2014 the chosen call page' : '')));
    const facts = el('table');
    const fact = (name, value) => add(facts, add(el('tr'), el('th', null, name), el('td', null, value)));
    fact('address', area.url || '(none)');
    if (area.title) fact('title', area.title);
    fact('score', area.score + ': ' + (area.signals.length ? area.signals.join(', ') : 'nothing'));
    fact('meeting code', area.code === null ? 'none' : area.code);
    fact('tiles', area.strategy + (area.counts.length ? ' (' + area.counts.join(', ') + ')' : ''));
    fact('controls bar', area.bar ? 'ref ' + area.bar.ref : 'none');
    const names = area.candidates.map((c) => c[0] + (c[1] ? ' (yours)' : '') + (c[2] === 'class' ? ' [class]' : ''));
    fact('candidate names', names.length ? names.join(', ') : 'none');
    if (area.undrawn) fact('not drawn', area.undrawn + ' nodes after the first ' + data.maxDrawn);
    box.append(facts);
    box.append(drawPage(area));
    return box;
  }

  function drawPage(area) {
    const [w, h] = area.size;
    const width = Math.max(200, Math.min(pagesPanel.clientWidth - 30 || 800, 1100));
    const scale = width / Math.max(w, 1);
    const height = Math.max(20, Math.round(h * scale));
    const figure = el('div', 'drawing');
    for (const name of hidden) figure.classList.add('hide-' + name);
    figure.style.width = width + 'px';
    figure.style.height = height + 'px';
    const canvas = el('canvas');
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    canvas.style.width = width + 'px';
    canvas.style.height = height + 'px';
    const g = canvas.getContext('2d');
    g.scale(ratio * scale, ratio * scale);
    g.lineWidth = 1 / scale;
    g.font = 10 / scale + 'px system-ui, sans-serif';
    const nodes = data.nodes;
    for (let r = 0; r < area.runs.length; r += 2) {
      for (let id = area.runs[r]; id < area.runs[r] + area.runs[r + 1]; id++) {
        const b = id * 6;
        const x = nodes[b], y = nodes[b + 1], nw = nodes[b + 2], nh = nodes[b + 3];
        const role = data.roles[nodes[b + 4]];
        const label = nodes[b + 5];
        g.strokeStyle = /Button|CheckBox|Switch|Toggle/.test(role) ? '#6c9bd2' : (role === 'AXStaticText' ? '#9aa3ad' : '#d3d8de');
        g.strokeRect(x, y, nw, nh);
        if (label >= 0 && nh * scale >= 8) {
          g.fillStyle = '#4a5561';
          g.fillText(data.labels[label], x + 2 / scale, y + Math.min(nh, 12 / scale) - 2 / scale, Math.max(nw - 4 / scale, 1));
        }
      }
    }
    const over = svg('svg', { width, height, viewBox: '0 0 ' + w + ' ' + h, class: 'overlay' });
    const rect = (frame, className) => svg('rect', { x: frame[0], y: frame[1], width: frame[2], height: frame[3], class: className });
    const titled = (node, text) => {
      const t = svg('title', {});
      t.textContent = text;
      node.append(t);
      return node;
    };
    if (area.bar && area.bar.frame) over.append(titled(rect(area.bar.frame, 'bar'), 'controls bar, ref ' + area.bar.ref));
    for (const c of area.candidates) {
      if (!c[3]) continue;
      const r = rect(c[3], 'cand' + (c[1] ? ' self' : ''));
      r.dataset.name = c[0];
      over.append(titled(r, 'candidate (' + c[2] + '): ' + c[0] + (c[1] ? ', yours' : '')));
    }
    for (const strategy of area.strategies) {
      const isChosen = strategy.name === area.strategy;
      for (const [name, self, refs, frames] of strategy.tiles) {
        frames.forEach((frame, f) => {
          if (!frame) return;
          const r = rect(frame, 'tile s-' + strategy.name + (isChosen ? ' chosen' : ''));
          r.dataset.strategy = strategy.name;
          r.dataset.name = name;
          r.dataset.ref = refs[f];
          over.append(titled(r, strategy.name + ' tile: ' + name + (self ? ' (yours)' : '') + ', ref ' + refs[f]));
          if (isChosen) {
            const t = svg('text', { x: frame[0] + 4, y: frame[1] + 14 / scale, class: 'tile-name', 'font-size': 12 / scale });
            t.textContent = name + (self ? ' (yours)' : '');
            over.append(t);
          }
        });
      }
    }
    add(figure, canvas, over);
    return figure;
  }

  // ---- Events and notes around the cursor.
  function renderLog(i) {
    log.replaceChildren(el('h2', null, 'Events and debug notes'));
    let current = null;
    for (let k = Math.max(0, i - 40); k < Math.min(count, i + 41); k++) {
      const p = polls[k];
      if (!p.e && !p.n && k !== i) continue;
      const group = el('div', 'group' + (k === i ? ' current' : ''));
      group.dataset.poll = k;
      const head = el('div', 'head', 'poll ' + k + ' \u00b7 +' + seconds(k) + ('d' in p ? ' \u00b7 discovery' : ''));
      head.addEventListener('click', () => select(k));
      group.append(head);
      for (const line of p.e || []) group.append(el('div', 'line event', line));
      for (const line of p.n || []) group.append(el('div', 'line note', line));
      if (!p.e && !p.n) group.append(el('div', 'line muted', 'nothing written'));
      log.append(group);
      if (k === i) current = group;
    }
    if (current) log.scrollTop = Math.max(0, current.offsetTop - log.clientHeight / 3);
  }

  // ---- The cursor.
  let selected = -1;
  function select(i) {
    if (!count) return;
    i = Math.max(0, Math.min(count - 1, i));
    if (i === selected) return;
    const discoveryBefore = selected < 0 ? -2 : lastDiscovery[selected];
    selected = i;
    for (const t of tracks) t.firstChild.style.left = left(i + 0.5);
    renderPoll(i);
    if (lastDiscovery[i] !== discoveryBefore) renderPages(i);
    else {
      const h = pagesPanel.querySelector('h2');
      const d = data.discoveries[lastDiscovery[i]];
      if (h && d) h.textContent = 'Discovery at poll ' + d.poll + (d.poll === i ? '' : ' (the latest before this poll)');
    }
    renderLog(i);
    document.body.dataset.poll = i;
    try {
      history.replaceState(null, '', '#poll=' + i);
    } catch (e) { /* a page opened where the address cannot change */ }
  }
  for (const t of tracks) {
    t.addEventListener('click', (event) => {
      const box = t.getBoundingClientRect();
      select(Math.floor(((event.clientX - box.left) / box.width) * count));
    });
  }
  function nextDiscovery(i, step) {
    for (let k = i + step; k >= 0 && k < count; k += step) if ('d' in polls[k]) return k;
    return i;
  }
  document.addEventListener('keydown', (event) => {
    if (event.target && event.target.tagName === 'INPUT') return;
    const moves = {
      ArrowLeft: () => selected - (event.shiftKey ? 10 : 1),
      ArrowRight: () => selected + (event.shiftKey ? 10 : 1),
      PageUp: () => nextDiscovery(selected, -1),
      PageDown: () => nextDiscovery(selected, 1),
      Home: () => 0,
      End: () => count - 1,
    };
    if (!(event.key in moves)) return;
    event.preventDefault();
    select(moves[event.key]());
  });

  // The poll named in the address, else the first discovery that chose a call page.
  let start = 0;
  const named = /^#poll=(\d+)$/.exec(location.hash);
  if (named) start = Number(named[1]);
  else {
    const open = data.discoveries.find((d) => d.chosen >= 0);
    if (open) start = open.poll;
  }
  if (count) select(start);
  else pollPanel.append(el('p', 'muted', 'The recording holds no polls.'));
  document.body.dataset.ready = Math.round(performance.now());
})();
