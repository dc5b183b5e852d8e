#pragma once
// Firefox's (Gecko's) pages made to look as Chromium shows them, so that the capture above sees
// one kind of tree: Gecko keeps no objects for runs of text, which live in their parent's Text
// interface, and the back end makes them objects of their own. Internal to the back end; what
// Gecko does differently and why: DESIGN.md, "Firefox's pages".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/atspi/atspi_bus.h"
#include "platform/atspi/atspi_decode.h"

namespace platform::atspi {

// The smallest box that holds both (either alone when the other is absent); absent when both
// are, or when one has a negative size (no extents known), or the sum overflows.
std::optional<Extents> spanning(const std::optional<Extents>& a, const std::optional<Extents>& b);
// Whether two characters' boxes (`first` before `last` in the text) can be on one line: the
// last does not start below the first's bottom. Boxes not known, or not real (negative
// sizes), cannot show one line.
bool onOneLine(const std::optional<Extents>& first, const std::optional<Extents>& last);

// Gecko keeps no objects for runs of text: the text lives in its parent's Text interface,
// with U+FFFC standing where each child object sits. A run of text between those, with how
// many child objects come before it; runs of white space alone are left out, as the other
// browsers leave them out of the tree. At most `bound` runs, from text cut to `maxTextBytes`.
struct TextRun {
  TextSpan span;
  size_t before = 0;
  bool operator==(const TextRun&) const = default;
};
struct TextRuns {
  std::vector<TextRun> runs;
  size_t embedded = 0;  // child objects the text stands for
};
TextRuns textRuns(std::string_view text, size_t bound = 256);
// A run split where its lines break: `first` is the line at its start, `last` the one at its
// last character (both as GetStringAtOffset gives them); absent lines are not known. One to
// three runs, each within the run and trimmed of white space at its ends; empty ones are left out.
std::vector<TextRun> splitAtLines(const TextRun& run, const std::optional<TextSpan>& first,
                                  const std::optional<TextSpan>& last);
// Child objects and text runs in one list, each run before the child object whose U+FFFC
// follows it: an entry below `children` is that child, `children` + k is run k. When the
// text's U+FFFC do not match the children one to one, the runs come first.
std::vector<size_t> interleaved(size_t children, const std::vector<TextRun>& runs, size_t embedded);

// Makes a batch of calls, each where it goes, waiting until `deadline` at most.
using RunCalls = std::function<void(std::vector<Call>& calls, Clock::time_point deadline)>;

// A Gecko page, made to look as Chromium shows one: `facts[i]` is what was read of `refs[i]`,
// each object's text (`Needs::text`) with its other values. Each object's text runs become
// objects of the static text role among its children, where its text's U+FFFC place them,
// each cut where its lines break (a tile's avatar letter and the name below it are one run)
// and with the extents of its characters; an object's run is named by its text, as
// Chromium's static texts are. The new objects are added at the end of `refs` and `facts`,
// `refs` growing to `bound` at most. An object whose values are not real yet (Gecko gives
// extents of -1 and no attributes for a moment after the first request) is left out, with
// what is below it, till the next look; so is the whole page when Gecko's layout of it has
// not come yet. The lines and the extents of the runs are two more rounds of calls, made
// through `runCalls` until `deadline`.
void geckoPage(const Dbus& lib, std::vector<Ref>& refs, std::vector<Facts>& facts, size_t bound,
               Clock::time_point deadline, const RunCalls& runCalls);

}  // namespace platform::atspi
