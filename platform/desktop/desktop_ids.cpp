// The Linux forms of the supported browsers: the desktop file ids their packages install.

#include <array>

#include "platform/desktop_applications.h"

namespace platform {
namespace {

struct Forms {
  std::string_view bundle;
  std::array<std::string_view, 5> ids;  // the first empty one ends the list
};

// Per browser: the distributions' package entry, then Flathub's id (its entry has the same
// name), then the Snap's ("<snap>_<app>", as snapd names the entries it exports).
constexpr std::array<Forms, 9> table = {{
    // Google's .deb and .rpm; Flathub.
    {"com.google.Chrome", {"google-chrome", "com.google.Chrome"}},
    {"com.google.Chrome.beta", {"google-chrome-beta"}},
    {"com.google.Chrome.canary", {"google-chrome-canary"}},
    // Microsoft's .deb and .rpm; Flathub.
    {"com.microsoft.edgemac", {"microsoft-edge", "com.microsoft.Edge"}},
    // Brave's .deb and .rpm; Flathub; the Snap Store.
    {"com.brave.Browser", {"brave-browser", "com.brave.Browser", "brave_brave"}},
    // Arc has no Linux form.
    {"company.thebrowser.Browser", {}},
    // Vivaldi's .deb and .rpm; Flathub; the Snap Store.
    {"com.vivaldi.Vivaldi", {"vivaldi-stable", "com.vivaldi.Vivaldi", "vivaldi_vivaldi-stable"}},
    // Debian's and Arch's `chromium`, Fedora's and openSUSE's `chromium-browser`; Flathub;
    // the Snap Store (Ubuntu's chromium-browser package installs it).
    {"org.chromium.Chromium", {"chromium", "chromium-browser", "org.chromium.Chromium", "chromium_chromium"}},
    // Debian's `firefox-esr` (its entry is named "Firefox ESR"), the distributions' and
    // Mozilla's `firefox`; Flathub; the Snap Store (Ubuntu's firefox package installs it).
    {"org.mozilla.firefox", {"firefox-esr", "firefox", "org.mozilla.firefox", "firefox_firefox"}},
}};

}  // namespace

std::span<const std::string_view> desktopIdsOf(std::string_view bundleIdentifier) {
  for (const Forms& forms : table) {
    if (forms.bundle != bundleIdentifier) continue;
    size_t count = 0;
    while (count < forms.ids.size() && !forms.ids[count].empty()) ++count;
    return std::span<const std::string_view>(forms.ids.data(), count);
  }
  return {};
}

}  // namespace platform
