#include "calendar/parse.h"

#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "calendar/links.h"
#include "calendar/output.h"

namespace calendar {

const char* const parseError = "parse reads a JSON array of events on stdin";

namespace {

// Each event is read on its own, but the nesting allowed is that of the whole text, where the
// array around it takes one level.
constexpr size_t eventDepth = simdjson::DEFAULT_MAX_DEPTH - 1;

struct Fields {
  std::optional<std::string_view> url, location, notes;
  std::optional<simdjson::dom::array> participants;
};

std::optional<std::string_view> text(simdjson::dom::element value) {
  std::string_view s;
  if (value.get_string().get(s) != simdjson::SUCCESS) return std::nullopt;
  return s;
}

Fields fieldsOf(simdjson::dom::object item) {
  // A repeated member: the last one counts, as in a dictionary.
  Fields f;
  for (simdjson::dom::key_value_pair member : item) {
    if (member.key == "url") {
      f.url = text(member.value);
    } else if (member.key == "location") {
      f.location = text(member.value);
    } else if (member.key == "notes") {
      f.notes = text(member.value);
    } else if (member.key == "participants") {
      simdjson::dom::array list;
      if (member.value.get_array().get(list) == simdjson::SUCCESS) {
        f.participants = list;
      } else {
        f.participants.reset();
      }
    }
  }
  return f;
}

nlohmann::json linkObjectOf(const Fields& f) {
  std::optional<Url> url;
  if (f.url) url = parseUrl(*f.url);
  nlohmann::json emails = nlohmann::json::array();
  if (f.participants) {
    bool allText = true;
    for (simdjson::dom::element p : *f.participants) allText = allText && p.is_string();
    if (allText) {
      for (simdjson::dom::element p : *f.participants) {
        if (std::optional<std::string> address = email(*text(p))) emails.push_back(std::move(*address));
      }
    }
  }
  const std::optional<std::string> found = link(url, f.location, f.notes);
  return {{"url", found ? nlohmann::json(*found) : nlohmann::json(nullptr)}, {"emails", std::move(emails)}};
}

// The deepest nesting of arrays and objects in a JSON text, brackets inside strings left out.
size_t nestingDepth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t skipBlanks(std::string_view text, size_t at) {
  while (at < text.size() && blank(text[at])) ++at;
  return at;
}

// One past the quote that closes the string whose text begins at `at`; npos when the text
// ends first. Strings are most of a large input, so they are crossed by the library's fast
// search: every quote is looked for once and every backslash once.
size_t stringEnd(std::string_view text, size_t at) {
  const char* begin = text.data();
  const size_t size = text.size();
  size_t quote = at;  // the first quote at or after `at`, once looked for
  bool known = false;
  while (at < size) {
    if (!known || quote < at) {
      const void* found = std::memchr(begin + at, '"', size - at);
      if (!found) return std::string_view::npos;
      quote = static_cast<size_t>(static_cast<const char*>(found) - begin);
      known = true;
    }
    const void* escape = std::memchr(begin + at, '\\', quote - at);
    if (!escape) return quote + 1;
    at = static_cast<size_t>(static_cast<const char*>(escape) - begin) + 2;
  }
  return std::string_view::npos;
}

// One past the bracket that closes the one at `at`, found by brackets and strings alone;
// npos when the text ends first. Whether the text between is JSON is the reader's to judge:
// in a JSON text this is the end of the value, and in any other the value read is refused.
size_t closingBracket(std::string_view text, size_t at) {
  size_t depth = 0;
  const size_t size = text.size();
  for (size_t i = at; i < size; ++i) {
    const char c = text[i];
    if (c == '"') {
      i = stringEnd(text, i + 1);
      if (i == std::string_view::npos) return i;
      --i;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

// The elements of a top-level array, one text each, in order, as far as each begins like an
// object: the array's own brackets, commas and white space are checked here, the elements by
// the reader. A text that is no such array ends the walk with a fault.
class ArrayItems {
 public:
  explicit ArrayItems(std::string_view text) : text_(text) {
    at_ = skipBlanks(text_, 0);
    if (at_ >= text_.size() || text_[at_] != '[') {
      state_ = atFault;
      return;
    }
    at_ = skipBlanks(text_, at_ + 1);
    if (at_ < text_.size() && text_[at_] == ']') {
      finish(at_ + 1);
    } else {
      state_ = atElement;
    }
  }

  // The next element, or nothing at the end or at a fault.
  std::optional<std::string_view> next() {
    if (state_ != atElement) return std::nullopt;
    if (at_ >= text_.size() || text_[at_] != '{') {
      state_ = atFault;
      return std::nullopt;
    }
    const size_t end = closingBracket(text_, at_);
    if (end == std::string_view::npos) {
      state_ = atFault;
      return std::nullopt;
    }
    const std::string_view element = text_.substr(at_, end - at_);
    at_ = skipBlanks(text_, end);
    if (at_ < text_.size() && text_[at_] == ',') {
      at_ = skipBlanks(text_, at_ + 1);
    } else if (at_ < text_.size() && text_[at_] == ']') {
      finish(at_ + 1);
    } else {
      state_ = atFault;
    }
    return element;
  }

  bool fault() const { return state_ == atFault; }

 private:
  void finish(size_t after) { state_ = skipBlanks(text_, after) == text_.size() ? atEnd : atFault; }

  std::string_view text_;
  size_t at_ = 0;
  enum { atElement, atEnd, atFault } state_ = atElement;
};

// Reads one event after another with the same buffers, so that memory follows the largest.
class EventReader {
 public:
  explicit EventReader(bool padded) : padded_(padded) {
    if (parser_.allocate(1 << 16, eventDepth) != simdjson::SUCCESS) throw std::bad_alloc();
  }

  // The object that `element` holds; nothing when it is not JSON or not an object.
  std::optional<simdjson::dom::object> read(std::string_view element) {
    simdjson::dom::element root;
    simdjson::error_code error = parser_.parse(element.data(), element.size(), !padded_).get(root);
    if (error == simdjson::NUMBER_ERROR) {
      // The fast reader refuses integers beyond 64 bits, which are plain JSON. Such an event
      // is read once more by the slower reader, which keeps them as floating point, and handed
      // back in that form; a number that is malformed or overflows is refused there as well.
      // The slower reader writes nested values back recursively, so an event nested deeper
      // than the fast reader allows is refused first, as the fast reader would have refused it.
      if (nestingDepth(element) > eventDepth) return std::nullopt;
      const nlohmann::json whole = nlohmann::json::parse(element.begin(), element.end(), nullptr, false);
      if (whole.is_discarded()) return std::nullopt;
      again_ = whole.dump();
      error = parser_.parse(again_.data(), again_.size(), true).get(root);
    }
    if (error != simdjson::SUCCESS) return std::nullopt;
    simdjson::dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
    return object;
  }

 private:
  bool padded_;
  simdjson::dom::parser parser_;
  std::string again_;
};

// Writes one link object as the output writer writes it.
void writeLink(simdjson::dom::object event, const WriteText& write) {
  const Fields f = fieldsOf(event);
  // Most events hold nothing: their object is always this.
  if (!f.url && !f.location && !f.notes && !f.participants) return write(R"({"emails":[],"url":null})");
  const nlohmann::json object = linkObjectOf(f);
  // Input text is UTF-8 and links are cut from it on character boundaries, so this is the
  // writer's text; a broken one would still come out as JSON.
  if (std::optional<std::string> done = serialise(object)) return write(*done);
  write(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

nlohmann::json linkObject(const simdjson::dom::object& event) {
  return linkObjectOf(fieldsOf(event));
}

bool writeParsed(std::string_view input, bool padded, const WriteText& write) {
  EventReader reader(padded);
  // Judged whole first: a fault late in the input must find nothing written.
  ArrayItems check(input);
  while (std::optional<std::string_view> element = check.next()) {
    if (!reader.read(*element)) return false;
  }
  if (check.fault()) return false;
  // Member order as the output writer has it: by name.
  write(R"({"events":[)");
  ArrayItems elements(input);
  bool first = true;
  while (std::optional<std::string_view> element = elements.next()) {
    if (!first) write(",");
    first = false;
    writeLink(*reader.read(*element), write);
  }
  write("],\"type\":\"parsed\"}\n");
  return true;
}

int parseCommand() {
  struct Free {
    void operator()(char* bytes) const { std::free(bytes); }
  };
  // Sized from the file when standard input is one, so that a large input is read in place
  // without copies; the buffer is left unfilled, as the read fills what is used. A pipe's
  // input grows it: the system moves large blocks rather than copying them, so the input is
  // held about once.
  struct stat info {};
  size_t capacity = 1 << 16;
  if (::fstat(0, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    capacity =
        std::max(capacity, static_cast<size_t>(info.st_size) + simdjson::SIMDJSON_PADDING + (1 << 12) + 1);
  }
  std::unique_ptr<char, Free> input(static_cast<char*>(std::malloc(capacity)));
  if (!input) throw std::bad_alloc();
  size_t used = 0;
  for (;;) {
    // The reader needs a little readable room after the text; keep it in the same buffer.
    if (capacity - used < simdjson::SIMDJSON_PADDING + (1 << 12)) {
      char* larger = static_cast<char*>(std::realloc(input.get(), capacity * 2));
      if (!larger) throw std::bad_alloc();
      (void)input.release();
      input.reset(larger);
      capacity *= 2;
    }
    const ssize_t got = ::read(0, input.get() + used, capacity - used - simdjson::SIMDJSON_PADDING);
    if (got > 0) {
      used += static_cast<size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      return fail(parseError, 2);
    }
  }
  std::memset(input.get() + used, 0, simdjson::SIMDJSON_PADDING);
  // The line goes out in pieces; standard output is flushed once it is whole.
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  const bool answered = writeParsed(std::string_view(input.get(), used), true, [](std::string_view piece) {
    // Only this thread writes: the stream's lock would cost more than the copy.
    ::fwrite_unlocked(piece.data(), 1, piece.size(), stdout);
  });
  if (!answered) return fail(parseError, 2);
  std::fflush(stdout);
  return 0;
}

}  // namespace calendar
