// The page: its escaping, the data embedded where no recorded text can end its element, and
// the content security policy that admits the page's own script alone.

#include "viewer/page.h"

#include <glib.h>

#include <string_view>

#include "viewer/assets.h"

namespace voxtrail::viewer {
namespace {

using nlohmann::json;

std::string escapeHtml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The data as JSON in which no "<" appears, so no recorded text can end the element that
// holds it ("</script") or open a comment.
std::string embedded(const json& data) {
  const std::string text = data.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size() + text.size() / 64);
  for (char c : text) {
    if (c == '<')
      out += "\\u003c";
    else
      out.push_back(c);
  }
  return out;
}

// "sha256-..." of the script, for the page's policy: only this script may run, so neither an
// element nor an event handler that a recorded text might smuggle in ever could.
std::string scriptHash(std::string_view script) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(script.data()), static_cast<gssize>(script.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* base64 = g_base64_encode(digest, length);
  std::string out = std::string("sha256-") + base64;
  g_free(base64);
  return out;
}

}  // namespace

void writePage(const json& data, const std::string& title, std::string& html) {
  const std::string_view script = pageScript;
  html.clear();
  html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  html +=
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
      "img-src data:; script-src '";
  html += scriptHash(script);
  html += "'\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  html += escapeHtml(title);
  html += " \u2014 voxtrail-inspect</title>\n<style>";
  html += pageStyle;
  html += "</style>\n</head>\n<body>\n<script type=\"application/json\" id=\"data\">";
  html += embedded(data);
  html += "</script>\n<script>";
  html += script;
  html += "</script>\n</body>\n</html>\n";
}

}  // namespace voxtrail::viewer
