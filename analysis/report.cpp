// The call page report: meeting code, leave and join controls, the controls bar, and tiles.

#include "analysis/report.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <cmath>

#include "analysis/rules.h"
#include "analysis/survey.h"
#include "capture/text.h"

namespace voxtrail {
namespace {

// A list of phrases searched for in labels. A phrase can only start where the label holds its
// first two bytes, so one pass over the label with a table of those pairs replaces a search
// per phrase.
template <size_t N>
struct Phrases {
  std::vector<std::string_view> list;
  std::vector<bool> pairs = std::vector<bool>(1 << 16);
  bool single = false;  // some phrase is one byte long

  explicit Phrases(const Words<N>& words) : list(words.begin(), words.end()) {
    for (std::string_view w : list) {
      if (w.size() == 1) single = true;
      if (w.size() >= 2) pairs[pair(w, 0)] = true;
    }
  }
  static size_t pair(std::string_view s, size_t i) {
    return static_cast<size_t>(static_cast<unsigned char>(s[i])) << 8 | static_cast<unsigned char>(s[i + 1]);
  }
  bool foundIn(std::string_view label) const {
    if (single || list.empty()) return slow(label);
    for (size_t i = 0; i + 1 < label.size(); ++i) {
      if (!pairs[pair(label, i)]) continue;
      const std::string_view rest = label.substr(i);
      for (std::string_view p : list)
        if (rest.size() >= p.size() && rest.substr(0, p.size()) == p) return true;
    }
    return false;
  }
  bool slow(std::string_view label) const {
    for (std::string_view p : list)
      if (label.find(p) != std::string_view::npos) return true;
    return false;
  }
};

const Phrases<leaveLabels.size()> leavePhrases(leaveLabels);
const Phrases<joinLabels.size()> joinPhrases(joinLabels);
const Phrases<controlsLabels.size()> barPhrases(controlsLabels);

// label = node.label(), built in buffers that are reused from node to node.
void labelInto(const Node& node, std::string& joined, std::string& label) {
  joined.clear();
  joined.append(node.title).append(" | ").append(node.desc);
  detail::lowerInto(joined, label);
}

bool isLowerAscii(char c) {
  return c >= 'a' && c <= 'z';
}

// The whole of a path piece has the form "xxx-xxxx-xxx" in lower-case ASCII letters.
bool isCode(std::string_view piece) {
  if (piece.size() != 12) return false;
  for (size_t i = 0; i < piece.size(); ++i) {
    const bool dash = i == 3 || i == 8;
    if (dash ? piece[i] != '-' : !isLowerAscii(piece[i])) return false;
  }
  return true;
}

struct Button {
  const Node* node;
  double midX, midY;
};

// The bar of the fullest bottom row of buttons; absent when no row has five columns, which
// leaves the decision to the label search.
std::optional<const Node*> geometricBar(const detail::Survey& survey, const Rect& page) {
  std::vector<Button> buttons;
  const double top = page.minY() + 0.75 * page.h();
  for (int32_t i : survey.controls) {
    const Node* n = survey.nodes[i];
    if (!n->frame) continue;
    const Rect& f = *n->frame;
    if (f.w() < 12 || f.h() < 12 || f.w() > 240 || f.h() > 120) continue;
    if (f.midY() < top || f.midY() > page.maxY()) continue;
    buttons.push_back({n, f.midX(), f.midY()});
  }
  std::stable_sort(buttons.begin(), buttons.end(),
                   [](const Button& a, const Button& b) { return a.midY < b.midY; });

  // Rows, as [begin, end) ranges of the sorted buttons; each is measured from its first button.
  size_t bestBegin = 0, bestEnd = 0, bestColumns = 0;
  std::vector<double> columns;
  for (size_t begin = 0; begin < buttons.size();) {
    size_t end = begin + 1;
    while (end < buttons.size() && std::fabs(buttons[end].midY - buttons[begin].midY) <= 12) ++end;
    columns.clear();
    for (size_t i = begin; i < end; ++i) columns.push_back(std::trunc(buttons[i].midX / 8));
    std::sort(columns.begin(), columns.end());
    const auto count = static_cast<size_t>(std::unique(columns.begin(), columns.end()) - columns.begin());
    if (count > bestColumns) {
      bestColumns = count;
      bestBegin = begin;
      bestEnd = end;
    }
    begin = end;
  }
  if (bestColumns < 5) return std::nullopt;
  std::vector<const Node*> row;
  for (size_t i = bestBegin; i < bestEnd; ++i) row.push_back(buttons[i].node);
  return commonAncestor(row);
}

}  // namespace

std::optional<std::string> meetingCode(std::string_view address) {
  UriUriA uri;
  const char* error = nullptr;
  if (uriParseSingleUriExA(&uri, address.data(), address.data() + address.size(), &error) != URI_SUCCESS)
    return std::nullopt;
  struct Free {
    UriUriA* uri;
    ~Free() { uriFreeUriMembersA(uri); }
  } release{&uri};

  if (!uri.hostText.first) return std::nullopt;
  const std::string_view host(uri.hostText.first,
                              static_cast<size_t>(uri.hostText.afterLast - uri.hostText.first));
  if (host != meetHost) return std::nullopt;
  for (const UriPathSegmentA* segment = uri.pathHead; segment; segment = segment->next) {
    const UriTextRangeA& range = segment->text;
    if (!range.first || range.afterLast == range.first) continue;
    // A piece is compared decoded: "%61bc-defg-hij" names the same page as "abc-defg-hij".
    std::string piece(range.first, static_cast<size_t>(range.afterLast - range.first));
    const char* end = uriUnescapeInPlaceExA(piece.data(), URI_FALSE, URI_BR_DONT_TOUCH);
    piece.resize(static_cast<size_t>(end - piece.data()));
    if (isCode(piece)) return piece;
  }
  return std::nullopt;
}

const Node* commonAncestor(const std::vector<const Node*>& nodes) {
  if (nodes.empty()) return nullptr;
  std::vector<const Node*> chain = nodes.front()->lineage();
  for (size_t i = 1; i < nodes.size() && !chain.empty(); ++i) {
    const std::vector<const Node*> other = nodes[i]->lineage();
    chain.erase(std::remove_if(
                    chain.begin(), chain.end(),
                    [&](const Node* n) { return std::find(other.begin(), other.end(), n) == other.end(); }),
                chain.end());
  }
  return chain.empty() ? nullptr : chain.front();
}

const Node* controlsBar(const std::vector<const Node*>& nodes, const std::optional<Rect>& page) {
  return detail::controlsBar(detail::Survey(nodes), page);
}

const Node* detail::controlsBar(const Survey& survey, const std::optional<Rect>& page) {
  if (page && page->h() > 0) {
    // Once a row of five columns is found, its ancestor is the answer, even an absent one;
    // but not an ancestor that reaches into the upper half of the page. A browser that drops
    // the bar's own box (Firefox keeps no plain flex container) leaves the page around the
    // tiles as the buttons' nearest ancestor, and a bar never holds the tiles.
    if (const std::optional<const Node*> bar = geometricBar(survey, *page)) {
      if (!*bar || !(*bar)->frame || (*bar)->frame->minY() >= page->minY() + page->h() / 2) return *bar;
    }
  }
  std::string joined, label;
  for (int32_t i : survey.groups) {
    labelInto(*survey.nodes[i], joined, label);
    if (barPhrases.foundIn(label)) return survey.nodes[i];
  }
  return nullptr;
}

Report analyse(const Node& root, const Settings& settings) {
  Report report;
  const std::vector<const Node*> nodes = root.all();
  const detail::Survey survey(nodes);
  // One pass over the controls settles both label signals; each label is lower-cased once.
  bool leave = false, join = false;
  std::string joined, label;
  for (int32_t i : survey.controls) {
    if (leave && join) break;
    labelInto(*survey.nodes[i], joined, label);
    leave = leave || leavePhrases.foundIn(label);
    join = join || joinPhrases.foundIn(label);
  }

  if ((report.code = meetingCode(root.url))) {
    report.signals.push_back("url");
    report.score += 1;
  }
  if (leave) {
    report.signals.push_back("leave");
    report.score += 2;
  }
  const Node* bar = detail::controlsBar(survey, root.frame);
  if (bar) {
    report.signals.push_back("controls");
    report.score += 1;
  }
  TileFinding finding = detail::findTiles(root, survey, bar, settings);
  report.strategy = std::move(finding.strategy);
  report.counts = std::move(finding.counts);
  report.tiles = std::move(finding.tiles);
  if (!report.tiles.empty()) {
    report.signals.push_back("tiles");
    report.score += 1;
  }
  if (join) {
    report.signals.push_back("join");
    report.score -= 2;
  }
  if (const Node* captions = captionsRegion(nodes); captions && captions->ref != 0)
    report.captions = captions->ref;
  report.listed = peopleListed(nodes);
  return report;
}

}  // namespace voxtrail
