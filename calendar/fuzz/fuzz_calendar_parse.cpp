// The parse command's input: any bytes must give the parsed line or the error, never a fault.
// The line, written event by event, must be the very text of the answer built whole, as one
// tree of the whole input, and that answer must serialise; no address in it holds a control
// character.

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "calendar/output.h"
#include "calendar/parse.h"

namespace {

// The whole input read at once; integers beyond 64 bits as floating point.
std::optional<std::string> wholeAnswer(std::string_view input) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  std::string again;
  simdjson::error_code error = parser.parse(input.data(), input.size()).get(root);
  if (error == simdjson::NUMBER_ERROR) {
    // No JSON text holds a raw NUL, and nlohmann's reader would take one for the end.
    if (input.find('\0') != std::string_view::npos) return std::nullopt;
    const nlohmann::json whole = nlohmann::json::parse(input.begin(), input.end(), nullptr, false);
    if (whole.is_discarded()) return std::nullopt;
    again = whole.dump();
    error = parser.parse(again).get(root);
  }
  if (error != simdjson::SUCCESS) return std::nullopt;
  simdjson::dom::array items;
  if (root.get_array().get(items) != simdjson::SUCCESS) return std::nullopt;
  nlohmann::json events = nlohmann::json::array();
  for (simdjson::dom::element item : items) {
    simdjson::dom::object event;
    if (item.get_object().get(event) != simdjson::SUCCESS) return std::nullopt;
    events.push_back(calendar::linkObject(event));
  }
  std::optional<std::string> line = calendar::serialise({{"type", "parsed"}, {"events", std::move(events)}});
  // Input strings are valid UTF-8 and links are cut from them on character boundaries.
  if (!line) std::abort();
  return *line + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string streamed;
  const bool answered =
      calendar::writeParsed(input, false, [&](std::string_view piece) { streamed.append(piece); });
  if (!answered && !streamed.empty()) std::abort();
  const std::optional<std::string> whole = wholeAnswer(input);
  if (answered != whole.has_value()) std::abort();
  if (answered && streamed != *whole) std::abort();
  // No address the answer gives holds a control character.
  if (answered) {
    const nlohmann::json answer = nlohmann::json::parse(streamed, nullptr, false);
    if (answer.is_discarded()) std::abort();
    for (const nlohmann::json& event : answer["events"]) {
      for (const nlohmann::json& address : event["emails"]) {
        const std::string text = address.get<std::string>();
        for (size_t i = 0; i < text.size(); ++i) {
          const auto byte = static_cast<unsigned char>(text[i]);
          const bool c1 =
              byte == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
          if (byte < 0x20 || byte == 0x7F || c1) std::abort();
        }
      }
    }
  }
  return 0;
}
