/*
 * Replays a recording from one in-memory parse of the whole document. The bytes are first checked:
 * a tree is parsed, with a second try on clamped numbers, and another pass over the text measures
 * each poll for the density guard. Only when all of that holds is a detector made, so a rejected
 * document ends with status 2 before any poll is stepped. The polls then go through that one
 * detector in document order, each with its areas and lookup map decoded afresh.
 */
#include "watcher/plain_replay.h"

#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "detection/detector.h"
#include "detection/poll_step.h"
#include "watcher/poll_guard.h"
#include "watcher/recorded_poll.h"
#include "watcher/replay.h"
#include "watcher/snapshot.h"

namespace voxtrail {
namespace {

using simdjson::SUCCESS;
using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// The guard's measure: the polls' lengths in the document, found by the other parser of the
// library on the whole document, already known to be valid.
std::optional<std::vector<size_t>> pollLengths(const simdjson::padded_string& bytes) {
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document document;
  simdjson::ondemand::object root;
  if (parser.iterate(bytes).get(document) != SUCCESS || document.get_object().get(root) != SUCCESS)
    return std::nullopt;
  for (auto field : root) {
    std::string_view key;
    if (field.unescaped_key().get(key) != SUCCESS) return std::nullopt;
    if (key != "polls") continue;
    simdjson::ondemand::array polls;
    if (field.value().get_array().get(polls) != SUCCESS) return std::nullopt;
    std::vector<size_t> lengths;
    for (auto entry : polls) {
      simdjson::ondemand::object poll;
      std::string_view raw;
      if (entry.get_object().get(poll) != SUCCESS || poll.raw_json().get(raw) != SUCCESS) return std::nullopt;
      // The text runs on to the next token; the poll itself ends at its '}'.
      while (!raw.empty() && raw.back() != '}') raw.remove_suffix(1);
      // For a poll written {"at":5} with two blanks before the comma, the raw text is 10 bytes and
      // 8 are kept.
      lengths.push_back(raw.size());
    }
    return lengths;
  }
  return std::nullopt;
}

// Every poll within the guard, each measured in the document's own bytes.
bool densePolls(array polls, const simdjson::padded_string& bytes) {
  const std::optional<std::vector<size_t>> lengths = pollLengths(bytes);
  // Equal counts keep the index below in range and pair each poll with its own length.
  if (!lengths || lengths->size() != polls.size()) return false;
  size_t i = 0;
  for (element poll : polls) {
    if (!denseEnough(objectsIn(poll), (*lengths)[i++])) return false;
  }
  return true;
}

}  // namespace

int replaySnapshotPlainly(const simdjson::padded_string& bytes, const std::string& path,
                          const Settings& settings, Log& log, std::FILE* out, std::FILE* err) {
  // A byte-order mark is read past; numbers beyond what the parser holds are clamped.
  const bool marked = bytes.size() >= 3 && std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0;
  const simdjson::padded_string unmarked =
      marked ? simdjson::padded_string(bytes.data() + 3, bytes.size() - 3) : simdjson::padded_string();
  // Refers to one of the two strings above, so the unmarked copy must live as long as this is
  // used.
  const simdjson::padded_string& text = marked ? unmarked : bytes;
  simdjson::dom::parser parser;
  object document;
  element member;
  array polls;
  element root;
  simdjson::error_code parsed = parser.parse(text).get(root);
  simdjson::padded_string clamped;
  if (parsed == simdjson::NUMBER_ERROR) {
    // When nothing can be clamped, the number error stays in `parsed` and the document is rejected
    // below.
    if (const std::optional<std::string> held = clampedNumbers(std::string_view(text.data(), text.size()))) {
      clamped = simdjson::padded_string(*held);
      parsed = parser.parse(clamped).get(root);
    }
  }
  // The order matters: each test fills in what the next one reads. The lengths are taken from
  // `text` even when the tree came from the clamped copy, so clamping cannot shift the guard's
  // measure.
  if (parsed != SUCCESS || root.get_object().get(document) != SUCCESS ||
      document["polls"].get(member) != SUCCESS || !arrayOf(member, isObject, polls) ||
      !densePolls(polls, text)) {
    notASnapshot(path, err);
    return 2;
  }
  // Made once, outside the loop, so that what it tracks carries over from poll to poll.
  Detector detector(settings, log, out);
  size_t i = 0;
  for (element entry : polls) {
    object poll;
    if (entry.get(poll) != SUCCESS) continue;
    const int64_t at = atOf(poll);
    if (i == 0) startedNote(polls.size(), at, settings, log);
    const std::vector<Area> areas = decodeAreas(areasOf(poll));
    const NodeMap map(areas);
    PollSource source;
    source.micUsers = [poll] { return texts(poll, "mic"); };
    // The areas are captured by reference and the map is passed by reference below, so `source`
    // must not be used after this turn of the loop. The poll is only a handle into the parser's
    // memory, cheap to copy but valid only until the next parse.
    source.look = [poll, &areas] { return Looked{areas, texts(poll, "meetTabs")}; };
    source.lookup = std::cref(map);
    source.inFront = [poll] { return inFrontOf(poll); };
    step(detector, source, static_cast<int64_t>(i), at);
    ++i;
  }
  return 0;
}

}  // namespace voxtrail
