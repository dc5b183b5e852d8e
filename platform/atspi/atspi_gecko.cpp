#include "platform/atspi/atspi_gecko.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/atspi/atspi_routes.h"

namespace platform::atspi {
namespace {

// The length of the UTF-8 sequence that starts with `lead`; 1 for a byte that starts none
// (libdbus lets only valid UTF-8 through, but a cut may end inside a sequence).
size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xf0 && lead < 0xf8) return 4;
  if (lead >= 0xe0) return lead < 0xf0 ? 3 : 1;
  if (lead >= 0xc0) return 2;
  return 1;
}

bool isSpace(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

constexpr std::string_view objectReplacement = "\xEF\xBF\xBC";

// The code-point offsets of `text` as byte positions: `bytes[k]` is where character k starts.
std::vector<size_t> characterStarts(std::string_view text) {
  std::vector<size_t> starts;
  for (size_t at = 0; at < text.size(); at += sequenceLength(static_cast<unsigned char>(text[at])))
    starts.push_back(at);
  starts.push_back(text.size());
  return starts;
}

// Roles whose text is their own caption or value, as Chromium shows them: no text runs of
// their own among their children.
bool keepsOwnText(uint32_t atspiRole) {
  switch (atspiRole) {
    case role::checkBox:
    case role::checkMenuItem:
    case role::comboBox:
    case role::menuItem:
    case role::pageTab:
    case role::passwordText:
    case role::pushButton:
    case role::radioButton:
    case role::radioMenuItem:
    case role::slider:
    case role::spinButton:
    case role::toggleButton:
    case role::entry:
    case role::pushButtonMenu:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<Extents> spanning(const std::optional<Extents>& a, const std::optional<Extents>& b) {
  if ((a && (a->width < 0 || a->height < 0)) || (b && (b->width < 0 || b->height < 0))) return std::nullopt;
  if (!a || !b) return a ? a : b;
  const int64_t left = std::min(a->x, b->x), top = std::min(a->y, b->y);
  const int64_t right = std::max(int64_t{a->x} + a->width, int64_t{b->x} + b->width);
  const int64_t bottom = std::max(int64_t{a->y} + a->height, int64_t{b->y} + b->height);
  if (right - left > INT32_MAX || bottom - top > INT32_MAX) return std::nullopt;
  return Extents{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
                 static_cast<int32_t>(bottom - top)};
}

bool onOneLine(const std::optional<Extents>& first, const std::optional<Extents>& last) {
  if (!first || !last || first->width < 0 || first->height < 0 || last->width < 0 || last->height < 0)
    return false;
  return int64_t{last->y} < int64_t{first->y} + std::max(first->height, 1);
}

TextRuns textRuns(std::string_view text, size_t bound) {
  if (text.size() > maxTextBytes) {
    size_t cut = maxTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  TextRuns out;
  size_t byte = 0, character = 0, runByte = 0;
  int32_t runCharacter = 0;
  const auto close = [&] {
    const std::string_view piece = text.substr(runByte, byte - runByte);
    if (!piece.empty() && !isSpace(piece) && out.runs.size() < bound)
      out.runs.push_back({{std::string(piece), runCharacter, static_cast<int32_t>(character)}, out.embedded});
  };
  while (byte < text.size()) {
    if (text.compare(byte, objectReplacement.size(), objectReplacement) == 0) {
      close();
      ++out.embedded;
      byte += objectReplacement.size();
      ++character;
      runByte = byte;
      runCharacter = static_cast<int32_t>(character);
      continue;
    }
    byte = std::min(text.size(), byte + sequenceLength(static_cast<unsigned char>(text[byte])));
    ++character;
  }
  close();
  return out;
}

std::vector<TextRun> splitAtLines(const TextRun& run, const std::optional<TextSpan>& first,
                                  const std::optional<TextSpan>& last) {
  const int32_t start = run.span.start, end = run.span.end;
  // Where the run is cut: the end of its first line and the start of its last, where they
  // fall inside it.
  std::vector<int32_t> cuts{start};
  if (first && first->end > start && first->end < end) cuts.push_back(first->end);
  if (last && last->start > cuts.back() && last->start < end) cuts.push_back(last->start);
  cuts.push_back(end);
  const std::vector<size_t> starts = characterStarts(run.span.text);
  std::vector<TextRun> pieces;
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    const size_t from = static_cast<size_t>(cuts[k] - start), to = static_cast<size_t>(cuts[k + 1] - start);
    if (from >= starts.size() || to >= starts.size() || from >= to) continue;
    std::string_view piece(run.span.text);
    piece = piece.substr(starts[from], starts[to] - starts[from]);
    // Trimmed, and its offsets with it.
    int32_t pieceStart = cuts[k], pieceEnd = cuts[k + 1];
    while (!piece.empty() && std::string_view(" \t\n\r\f\v").find(piece.front()) != std::string_view::npos) {
      piece.remove_prefix(1);
      ++pieceStart;
    }
    while (!piece.empty() && std::string_view(" \t\n\r\f\v").find(piece.back()) != std::string_view::npos) {
      piece.remove_suffix(1);
      --pieceEnd;
    }
    if (piece.empty()) continue;
    pieces.push_back({{std::string(piece), pieceStart, pieceEnd}, run.before});
  }
  return pieces;
}

std::vector<size_t> interleaved(size_t children, const std::vector<TextRun>& runs, size_t embedded) {
  std::vector<size_t> order;
  order.reserve(children + runs.size());
  if (embedded != children) {
    for (size_t k = 0; k < runs.size(); ++k) order.push_back(children + k);
    for (size_t i = 0; i < children; ++i) order.push_back(i);
    return order;
  }
  size_t k = 0;
  for (size_t i = 0; i <= children; ++i) {
    while (k < runs.size() && runs[k].before <= i) order.push_back(children + k++);
    if (i < children) order.push_back(i);
  }
  while (k < runs.size()) order.push_back(children + k++);
  return order;
}

void geckoPage(const Dbus& lib, std::vector<Ref>& refs, std::vector<Facts>& facts, size_t bound,
               Clock::time_point deadline, const RunCalls& runCalls) {
  for (Facts& f : facts) {
    const std::optional<Attributes>& attributes =
        f.properties && f.properties->attributes ? f.properties->attributes : f.attributes;
    const bool tagged = attributes && std::any_of(attributes->begin(), attributes->end(),
                                                  [](const auto& a) { return a.first == "tag"; });
    if (f.extents && *f.extents == Extents{-1, -1, -1, -1} && !tagged) {
      f.role.reset();
      f.text.reset();
    }
  }
  struct Owned {
    size_t owner;
    TextRun run;
    bool oneLine = false;  // Gecko said the run's first and last characters share a line
  };
  std::vector<Owned> runs;
  std::vector<size_t> embedded(refs.size(), 0);
  const size_t room = bound > refs.size() ? bound - refs.size() : 0;
  for (size_t i = 0; i < refs.size(); ++i) {
    Facts& f = facts[i];
    if (!f.text || !f.role || keepsOwnText(*f.role) || !f.children) continue;
    TextRuns found = textRuns(*f.text);
    embedded[i] = found.embedded;
    for (TextRun& run : found.runs) {
      if (runs.size() >= room) break;
      runs.push_back({i, std::move(run)});
    }
  }
  if (runs.empty()) return;
  constexpr uint32_t line = 3;  // ATSPI_TEXT_GRANULARITY_LINE
  std::vector<Call> lines;
  for (const Owned& o : runs) {
    const Ref& ref = refs[o.owner];
    lines.push_back(call(ref, "org.a11y.atspi.Text", "GetStringAtOffset", {o.run.span.start, line}));
    lines.push_back(call(ref, "org.a11y.atspi.Text", "GetStringAtOffset", {o.run.span.end - 1, line}));
  }
  runCalls(lines, deadline);
  std::vector<Owned> pieces;
  for (size_t k = 0; k < runs.size(); ++k) {
    const std::optional<TextSpan> first = decodeTextSpan(lib, lines[2 * k].reply.get());
    const std::optional<TextSpan> last = decodeTextSpan(lib, lines[2 * k + 1].reply.get());
    // Where the lines are not known, the run is left out till the next look: whole, it
    // would join an avatar's letter to the name below it.
    if (!first || !last) continue;
    const bool oneLine = first->start == last->start && first->end == last->end;
    for (TextRun& piece : splitAtLines(runs[k].run, first, last))
      pieces.push_back({runs[k].owner, std::move(piece), oneLine});
  }
  // A piece's frame spans its first and last characters: Gecko's extents of a range that
  // an object follows take in more than the characters.
  std::vector<Call> boxes;
  for (const Owned& o : pieces) {
    for (int32_t at : {o.run.span.start, o.run.span.end - 1})
      boxes.push_back(call(refs[o.owner], "org.a11y.atspi.Text", "GetCharacterExtents", {at, screen}));
  }
  runCalls(boxes, deadline);
  // Gecko answers line queries before its layout of the page has come: then every run is
  // all one line and every character's box is empty. A run said to be one line whose last
  // character lies below its first, or a subtree whose runs said to be one line all have
  // empty boxes, was cut by lines not real yet; it waits for the next look rather than join
  // an avatar's letter to the name below it.
  size_t oneLine = 0, unlaid = 0;
  bool laidOut = true;
  for (size_t k = 0; k < pieces.size() && laidOut; ++k) {
    if (!pieces[k].oneLine) continue;
    const std::optional<Extents> first = decodeBox(lib, boxes[2 * k].reply.get());
    const std::optional<Extents> last = decodeBox(lib, boxes[2 * k + 1].reply.get());
    ++oneLine;
    if (first == Extents{} && last == Extents{})
      ++unlaid;
    else
      laidOut = onOneLine(first, last);
  }
  if (!laidOut || (oneLine > 0 && unlaid == oneLine)) {
    for (Facts& f : facts) {
      f.role.reset();
      f.text.reset();
    }
    return;
  }
  // Each owner's pieces, in order, become its text objects.
  std::vector<std::vector<TextRun>> ownRuns(refs.size());
  std::vector<std::vector<Ref>> ownRefs(refs.size());
  const size_t real = refs.size();
  for (size_t k = 0; k < pieces.size(); ++k) {
    const size_t owner = pieces[k].owner;
    Ref text{refs[owner].bus, refs[owner].path + "#" + std::to_string(ownRuns[owner].size())};
    Facts f;
    f.role = role::staticText;
    Properties p;
    p.name = pieces[k].run.span.text;
    p.parent = refs[owner];
    p.childCount = 0;
    p.attributes.emplace();
    f.properties = std::move(p);
    const std::optional<Extents> first = decodeBox(lib, boxes[2 * k].reply.get());
    const std::optional<Extents> last = decodeBox(lib, boxes[2 * k + 1].reply.get());
    f.extents = spanning(first, last);
    f.children.emplace();
    ownRuns[owner].push_back(std::move(pieces[k].run));
    ownRefs[owner].push_back(text);
    refs.push_back(std::move(text));
    facts.push_back(std::move(f));
  }
  for (size_t i = 0; i < real; ++i) {
    if (ownRuns[i].empty()) continue;
    std::vector<Ref>& children = *facts[i].children;
    std::vector<Ref> joined;
    for (size_t at : interleaved(children.size(), ownRuns[i], embedded[i]))
      joined.push_back(at < children.size() ? children[at] : ownRefs[i][at - children.size()]);
    children = std::move(joined);
  }
}

}  // namespace platform::atspi
