#include "watcher/document_scan.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "watcher/bracket_scan.h"
#include "watcher/poll_guard.h"
#include "watcher/snapshot.h"

namespace voxtrail {
namespace {

using simdjson::SUCCESS;
using simdjson::dom::element;
using simdjson::dom::object;

// Inside the document the outer object and the "polls" array take two levels, so a poll
// may nest two levels less than the parser allows a whole document.
constexpr size_t valueDepth = simdjson::DEFAULT_MAX_DEPTH - 1;
constexpr size_t pollDepth = simdjson::DEFAULT_MAX_DEPTH - 2;

class Scanner {
 public:
  using Poll = PollHandler;
  Scanner(Input& input, const Poll& poll) : in_(input), poll_(poll) {}

  bool document() {
    if (values_.allocate(1 << 12, valueDepth) != SUCCESS || polls_.allocate(1 << 16, pollDepth) != SUCCESS)
      return false;
    bool found = false;
    // A byte-order mark before the text, as some editors save it.
    if (in_.ahead(byteOrderMark)) in_.advance(byteOrderMark.size());
    space();
    if (!take('{')) return false;
    space();
    if (!take('}')) {
      while (true) {
        in_.mark();
        if (!string()) return false;
        std::string_view key;
        bool first = false;
        if (in_.markedSize() > longestKeyOfPolls) {
          if (!validString(in_.marked(), in_.markedSize())) return false;
        } else {
          if (values_.parse(in_.marked(), in_.markedSize(), false).get_string().get(key) != SUCCESS)
            return false;
          first = !found && key == "polls";
        }
        in_.unmark();
        space();
        if (!take(':')) return false;
        space();
        if (first) {
          found = true;
          if (!pollArray()) return false;
        } else if (!value()) {
          return false;
        }
        space();
        if (take('}')) break;
        if (!take(',')) return false;
        space();
      }
    }
    space();
    return found && !in_.peek() && !in_.failed();
  }

 private:
  static constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
  // "polls" with each letter written as a \u escape, quotes included: no longer key is it.
  static constexpr size_t longestKeyOfPolls = 2 + 5 * 6;

  // The "polls" value: an array, each element an object that parses.
  bool pollArray() {
    if (!take('[')) return false;
    space();
    if (take(']')) return true;
    while (true) {
      if (in_.peek() != '{') return false;
      in_.mark();
      BracketScan scan;
      if (!container(scan)) return false;
      element poll;
      if (!parse(polls_, in_.marked(), in_.markedSize(), poll)) return false;
      if (!denseEnough(scan.objects(), in_.markedSize())) return false;
      in_.unmark();
      poll_(poll.get_object().value_unsafe());
      space();
      if (take(']')) return true;
      if (!take(',')) return false;
      space();
    }
  }

  // Any other value: stepped over, then parsed on its own.
  bool value() {
    in_.mark();
    if (!skip()) return false;
    element parsed;
    const bool valid = *in_.marked() == '"' && in_.markedSize() > in_.chunk()
                           ? validString(in_.marked(), in_.markedSize())
                           : parse(values_, in_.marked(), in_.markedSize(), parsed);
    in_.unmark();
    return valid;
  }

  // Parses `size` bytes at `text` (padding readable after them). A number the parser cannot
  // hold is read as the nearest one it holds, as a parse of the document takes it too.
  bool parse(simdjson::dom::parser& parser, const char* text, size_t size, element& into) {
    const simdjson::error_code error = parser.parse(text, size, false).get(into);
    if (error != simdjson::NUMBER_ERROR) return error == SUCCESS;
    const std::optional<std::string> clamped = clampedNumbers(std::string_view(text, size));
    if (!clamped) return false;
    clamped_ = *clamped;
    return parser.parse(clamped_).get(into) == SUCCESS;
  }

  // Whether the string at `text`, quotes included and as `string()` stepped over it, is
  // one the parser takes: judged in pieces of about a read's size (so that judging a long one
  // costs no more than a piece beside the string itself), each cut where a
  // character or an escape begins and never inside an escaped surrogate pair, and each parsed
  // as a string of its own. Whatever makes a piece fail makes the whole fail, and only that.
  bool validString(const char* text, size_t size) {
    const char* const close = text + size - 1;  // the closing quote
    const char* from = text + 1;
    const char* safe = from;  // the last place where the string may be cut
    const char* at = from;
    while (at < close) {
      if (static_cast<size_t>(at - from) >= in_.chunk() && safe > from) {
        if (!validPiece(from, safe)) return false;
        from = safe;
      }
      if (*at == '\\') {
        const bool unicode = at + 1 < close && at[1] == 'u';
        const char* const after = std::min(close, at + (unicode ? 6 : 2));
        const bool high = unicode && after == at + 6 && (at[2] == 'd' || at[2] == 'D') &&
                          std::strchr("89abAB", at[3]) != nullptr;
        at = after;
        if (!high) safe = at;  // a high surrogate's pair follows it
        continue;
      }
      ++at;
      if ((static_cast<unsigned char>(*at) & 0xC0) != 0x80) safe = at;
    }
    return validPiece(from, close);
  }

  bool validPiece(const char* from, const char* to) {
    piece_.assign(1, '"');
    piece_.append(from, to).push_back('"');
    element parsed;
    return values_.parse(piece_).get(parsed) == SUCCESS;
  }

  // Steps over one value, strings and nesting included, without judging its content.
  bool skip() {
    const std::optional<char> c = in_.peek();
    if (!c) return false;
    if (*c == '"') return string();
    if (*c == '{' || *c == '[') {
      BracketScan scan;
      return container(scan);
    }
    size_t length = 0;
    for (std::optional<char> d = c; d && !std::strchr(" \t\n\r,:[]{}\"", *d); d = in_.peek()) {
      in_.advance();
      ++length;
    }
    return length > 0;
  }

  // Steps over an object or array from its opening bracket through its closing one.
  bool container(BracketScan& scan) {
    while (true) {
      const size_t whole = in_.ready() / BracketScan::block * BracketScan::block;
      if (whole > 0) {
        if (const auto end = scan.feed(in_.here(), whole)) {
          in_.advance(*end);
          return true;
        }
        in_.advance(whole);
        continue;
      }
      if (in_.fill()) continue;
      // Fewer bytes than a block are left, and no more come.
      const size_t left = in_.ready();
      in_.blankTail();
      const auto end = scan.feed(in_.here(), BracketScan::block);
      if (!end || *end > left) return false;
      in_.advance(*end);
      return true;
    }
  }

  // Steps over a string from its opening quote through its closing one.
  bool string() {
    if (!take('"')) return false;
    bool escaped = false;
    for (std::optional<char> c = in_.peek(); c; c = in_.peek()) {
      in_.advance();
      if (escaped) {
        escaped = false;
      } else if (*c == '\\') {
        escaped = true;
      } else if (*c == '"') {
        return true;
      }
    }
    return false;
  }

  // Steps over white space between values. Nothing is marked there, so what it passes is let
  // go: blanks cost no memory however many there are.
  void space() {
    for (in_.unmark(); true; in_.unmark()) {
      const std::optional<char> c = in_.peek();
      if (!c || (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r')) return;
      in_.advance();
    }
  }

  bool take(char c) {
    if (in_.peek() != c) return false;
    in_.advance();
    return true;
  }

  Input& in_;
  const Poll& poll_;
  simdjson::dom::parser values_;
  simdjson::dom::parser polls_;
  std::string clamped_, piece_;
};

}  // namespace

bool scanDocument(Input& input, const PollHandler& poll) {
  Scanner scanner(input, poll);
  return scanner.document();
}

}  // namespace voxtrail
