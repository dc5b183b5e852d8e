#pragma once
// Meeting links and e-mail addresses in event data.

#include <optional>
#include <string>
#include <string_view>

#include <unicode/regex.h>

namespace calendar {

// A URL that parsed as an RFC 3986 URI reference. `text` is its absolute text: the very
// text that was parsed, as the system's URL type keeps it.
struct Url {
  std::string text;
  std::string scheme;               // empty for a relative reference
  std::optional<std::string> host;  // absent when the URL has no authority
};

// Nothing when `text` is not a URI reference.
std::optional<Url> parseUrl(std::string_view text);

// The meeting-link expression, compiled on first use.
const icu::RegexPattern& meetingLinks();

// The length in bytes of the expression's match at the very start of `window`, found without
// ICU (`window` must be ASCII) and by ICU; the search uses the first where it can.
std::optional<size_t> asciiLinkLength(std::string_view window);
std::optional<size_t> icuLinkLength(std::string_view window);

// The first meeting link in `text`, without trailing or leading ".,;:!?)]}".
std::optional<std::string> meetingLink(std::string_view text);

// The link reported for an event: a meeting link from the URL, the location or the notes,
// in that order, else the URL itself when it is a web page.
std::optional<std::string> link(const std::optional<Url>& url, std::optional<std::string_view> location,
                                std::optional<std::string_view> notes);

// The address of a mailto URL.
std::optional<std::string> email(const Url& url);
std::optional<std::string> email(std::string_view urlText);

}  // namespace calendar
