// Snap names, app scopes' unit names and Flatpak's sandbox description.

#include "platform/desktop/sandbox_ids.h"

#include <algorithm>

#include "platform/desktop/plain_text.h"
#include "platform/hex_digit.h"

namespace platform::desktop {
namespace {

bool isUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

bool isSnapName(std::string_view text) {
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// "snap.NAME.APP", "snap.NAME.APP-UUID.scope", "snap.NAME.APP.UUID.scope", "snap.NAME.APP.service".
std::optional<std::string> snapIdOf(std::string_view component) {
  if (!component.starts_with("snap.")) return std::nullopt;
  component.remove_prefix(5);
  for (std::string_view suffix : {".scope", ".service"}) {
    if (component.ends_with(suffix)) component.remove_suffix(suffix.size());
  }
  const size_t dot = component.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view name = component.substr(0, dot), app = component.substr(dot + 1);
  app = app.substr(0, app.find('.'));
  if (app.size() > 37 && app[app.size() - 37] == '-' && isUuid(app.substr(app.size() - 36)))
    app.remove_suffix(37);
  if (app == "hook" || !isSnapName(name) || !isSnapName(app)) return std::nullopt;
  // A parallel install "NAME_KEY" names its desktop files "NAME+KEY_APP".
  std::string id(name);
  std::replace(id.begin(), id.end(), '_', '+');
  return id + "_" + std::string(app);
}

// systemd's unit-name escaping: "\x2d" is '-'.
std::string unitUnescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
        platform::hexDigit(text[i + 2]) >= 0 && platform::hexDigit(text[i + 3]) >= 0) {
      out.push_back(
          static_cast<char>(platform::hexDigit(text[i + 2]) * 16 + platform::hexDigit(text[i + 3])));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The ids an app scope's unit name may carry, likeliest first. The launcher and the random part
// are both optional, and '-' is left unescaped by some desktops, so every reading is offered.
std::vector<std::string> appIdsOf(std::string_view component) {
  std::vector<std::string> ids;
  if (!component.starts_with("app-")) return ids;
  component.remove_prefix(4);
  bool service = false;
  if (component.ends_with(".scope")) {
    component.remove_suffix(6);
  } else if (component.ends_with(".service")) {
    component.remove_suffix(8);
    service = true;
    component = component.substr(0, component.find('@'));
  } else {
    return ids;
  }
  const auto withoutLast = [](std::string_view text) {
    const size_t dash = text.rfind('-');
    return dash == std::string_view::npos ? std::string_view() : text.substr(0, dash);
  };
  const size_t dash = component.find('-');
  const std::string_view noLauncher =
      dash == std::string_view::npos ? std::string_view() : component.substr(dash + 1);
  std::vector<std::string_view> readings;
  if (service) {
    readings = {noLauncher, component};
  } else {
    readings = {withoutLast(noLauncher), noLauncher, withoutLast(component), component};
  }
  for (std::string_view reading : readings) {
    if (reading.empty()) continue;
    std::string id = unitUnescaped(reading);
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  return ids;
}

}  // namespace

Scope scopeOf(std::string_view cgroup) {
  Scope scope;
  for (size_t at = 0; at < cgroup.size();) {
    const size_t end = std::min(cgroup.find('\n', at), cgroup.size());
    std::string_view line = cgroup.substr(at, end - at);
    at = end + 1;
    // "hierarchy:controllers:path"
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view path = line.substr(second + 1);
    // The innermost snap or app component of the path names the process.
    for (size_t stop = path.size(); stop > 0 && stop != std::string_view::npos;) {
      const size_t slash = path.rfind('/', stop - 1);
      const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
      const std::string_view component = path.substr(start, stop - start);
      if (std::optional<std::string> snap = snapIdOf(component)) {
        scope.snapId = std::move(snap);
        return scope;
      }
      std::vector<std::string> ids = appIdsOf(component);
      if (!ids.empty() && scope.appScope.empty()) {
        scope.appScope = std::string(path.substr(0, stop));
        scope.appIds = std::move(ids);
      }
      if (slash == std::string_view::npos) break;
      stop = slash;
    }
  }
  return scope;
}

std::optional<std::string> flatpakId(std::string_view info) {
  bool inGroup = false;
  for (size_t at = 0; at < info.size();) {
    const size_t end = std::min(info.find('\n', at), info.size());
    const std::string_view line = trimmed(info.substr(at, end - at));
    at = end + 1;
    if (!line.empty() && line[0] == '[') {
      inGroup = line == "[Application]";
      continue;
    }
    const size_t equals = line.find('=');
    if (!inGroup || equals == std::string_view::npos || trimmed(line.substr(0, equals)) != "name") continue;
    const std::string_view id = trimmed(line.substr(equals + 1));
    const bool valid = !id.empty() && id.size() <= 255 && std::all_of(id.begin(), id.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
             c == '_' || c == '-';
    });
    if (!valid) return std::nullopt;
    return std::string(id);
  }
  return std::nullopt;
}

}  // namespace platform::desktop
