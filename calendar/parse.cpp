#include "calendar/parse.h"

#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "calendar/links.h"
#include "calendar/output.h"

namespace calendar {

const char* const kParseError = "parse reads a JSON array of events on stdin";

namespace {

struct Fields {
  std::optional<std::string_view> url, location, notes;
  std::optional<simdjson::dom::array> participants;
};

std::optional<std::string_view> text(simdjson::dom::element value) {
  std::string_view s;
  if (value.get_string().get(s) != simdjson::SUCCESS) return std::nullopt;
  return s;
}

nlohmann::json linkObject(const Fields& f) {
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

std::optional<nlohmann::json> parsedFrom(simdjson::dom::parser& parser, const char* data, size_t size,
                                         bool padded, bool retry = true) {
  simdjson::dom::element root;
  const simdjson::error_code error = parser.parse(data, size, !padded).get(root);
  if (error == simdjson::NUMBER_ERROR && retry) {
    // The fast reader refuses integers beyond 64 bits, which are plain JSON. Such a text is read
    // once more by the slower reader, which keeps them as floating point, and handed back in
    // that form; a number that is malformed or overflows is refused there as well. The slower
    // reader writes nested values back recursively, so a text nested deeper than the fast
    // reader allows is refused first, as the fast reader would have refused it.
    if (nestingDepth(std::string_view(data, size)) > simdjson::DEFAULT_MAX_DEPTH) return std::nullopt;
    const nlohmann::json whole = nlohmann::json::parse(data, data + size, nullptr, false);
    if (whole.is_discarded()) return std::nullopt;
    const std::string again = whole.dump();
    return parsedFrom(parser, again.data(), again.size(), false, false);
  }
  if (error != simdjson::SUCCESS) return std::nullopt;
  simdjson::dom::array items;
  if (root.get_array().get(items) != simdjson::SUCCESS) return std::nullopt;
  for (simdjson::dom::element item : items) {
    if (!item.is_object()) return std::nullopt;
  }
  nlohmann::json out = nlohmann::json::array();
  for (simdjson::dom::object item : items) {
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
    out.push_back(linkObject(f));
  }
  return out;
}

}  // namespace

std::optional<nlohmann::json> parsedEvents(std::string_view input) {
  simdjson::dom::parser parser;
  return parsedFrom(parser, input.data(), input.size(), false);
}

int parseCommand() {
  // Sized from the file when standard input is one, so that a large input is read in place
  // without copies; the buffer is left unfilled, as the read fills what is used.
  struct stat info {};
  size_t capacity = 1 << 16;
  if (::fstat(0, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    capacity =
        std::max(capacity, static_cast<size_t>(info.st_size) + simdjson::SIMDJSON_PADDING + (1 << 12) + 1);
  }
  std::unique_ptr<char[]> input(new char[capacity]);
  size_t used = 0;
  for (;;) {
    // The reader needs a little readable room after the text; keep it in the same buffer.
    if (capacity - used < simdjson::SIMDJSON_PADDING + (1 << 12)) {
      std::unique_ptr<char[]> larger(new char[capacity * 2]);
      std::memcpy(larger.get(), input.get(), used);
      input = std::move(larger);
      capacity *= 2;
    }
    const ssize_t got = ::read(0, input.get() + used, capacity - used - simdjson::SIMDJSON_PADDING);
    if (got > 0) {
      used += static_cast<size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      return fail(kParseError, 2);
    }
  }
  std::memset(input.get() + used, 0, simdjson::SIMDJSON_PADDING);
  simdjson::dom::parser parser;
  std::optional<nlohmann::json> events = parsedFrom(parser, input.get(), used, true);
  if (!events) return fail(kParseError, 2);
  emit({{"type", "parsed"}, {"events", std::move(*events)}});
  return 0;
}

}  // namespace calendar
