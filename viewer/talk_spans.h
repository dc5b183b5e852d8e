#pragma once
// Who spoke when in a replay: the speaking spans that the "speaker" events mark out, each
// person's speaking time, and the spans as spreadsheet rows.

#include <cstdint>
#include <string>
#include <vector>

namespace voxtrail::viewer {

// One speaking span of the replay: from a "speaker" event naming somebody to the next
// "speaker" event, or to the last poll of the recording; times in milliseconds since 1970.
struct Talk {
  std::string name;
  int64_t start = 0;
  int64_t end = 0;
};

// The spans, followed event line by event line.
class TalkSpans {
 public:
  // An event line of the replay: a "speaker" event ends the span running and, when it names
  // somebody, starts theirs. Other lines change nothing.
  void follow(const std::string& line);
  // The time of the poll just replayed: where the span still running ends, should no event
  // end it before the last poll.
  void polled(int64_t at) { lastAt_ = at; }
  // Ends the span still running at the last poll.
  void finish();

  const std::vector<Talk>& talks() const { return talks_; }
  // The sum of the spans of `name`, and of everybody's.
  int64_t talked(const std::string& name) const;
  int64_t total() const;

 private:
  std::vector<Talk> talks_;
  bool talking_ = false;  // the last span is still running
  int64_t lastAt_ = 0;
};

// The spans as spreadsheet rows: a header line "name,start,end,seconds", then one line per
// span with its times in ISO 8601 (UTC, milliseconds) and its length in seconds. A name is
// always quoted; one a spreadsheet would read as a formula is written with a leading
// apostrophe.
std::string talkCsv(const std::vector<Talk>& talks);

}  // namespace voxtrail::viewer
