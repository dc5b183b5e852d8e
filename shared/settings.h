#pragma once
// The tunables, word tables and run-time settings of voxtrail: fixed at start-up,
// read-only afterwards by every part of the speaker watcher.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxtrail {

// Tunables.
inline constexpr double pollInterval = 0.2;     // seconds between polls
inline constexpr int rediscoverEvery = 10;      // discovery on every 10th poll
inline constexpr int micEvery = 5;              // microphone users on every 5th poll
inline constexpr int window = 5;                // change window and warm-up, in polls
inline constexpr int minChanges = 2;            // change-count threshold of the speaker decision
inline constexpr int maxDepth = 60;             // deepest level searched and captured
inline constexpr int tileDepth = 14;            // levels captured below a tile, and signature depth
inline constexpr int textLimit = 80;            // characters kept from one attribute
inline constexpr int openScore = 3;             // score at which a call opens
inline constexpr int stayScore = 2;             // score at which an open call stays open
inline constexpr int64_t logLimit = 4'000'000;  // bytes above which the log is cut at start

// The host name under which the Meet service serves its call pages.
inline constexpr std::string_view meetHost = "meet.google.com";

template <size_t N>
using Words = std::array<std::string_view, N>;

// Bundle identifiers of the browsers searched, in this order.
inline constexpr Words<9> browsers = {
    "com.google.Chrome",     "com.google.Chrome.beta", "com.google.Chrome.canary",
    "com.microsoft.edgemac", "com.brave.Browser",      "company.thebrowser.Browser",
    "com.vivaldi.Vivaldi",   "org.chromium.Chromium",  "org.mozilla.firefox"};

// Attribute names read for every captured element, in batch-read order.
inline constexpr Words<10> captured = {"AXRole",  "AXSubrole", "AXDOMClassList", "AXDOMIdentifier",
                                       "AXTitle", "AXValue",   "AXDescription",  "AXPosition",
                                       "AXSize",  "AXChildren"};

inline constexpr Words<7> controlRoles = {"AXButton",      "AXPopUpButton", "AXMenuButton", "AXCheckBox",
                                          "AXRadioButton", "AXSwitch",      "AXToggle"};

// Roles whose text is never a participant name, beyond the control roles.
inline constexpr Words<12> notNameRolesBeyondControls = {
    "AXLink",    "AXTextField", "AXTextArea", "AXComboBox", "AXMenu", "AXMenuItem",
    "AXMenuBar", "AXHeading",   "AXToolbar",  "AXTabGroup", "AXTab",  "AXSlider"};

inline constexpr Words<15> leaveLabels = {"leave call",
                                          "leave the call",
                                          "leave meeting",
                                          "hang up",
                                          "end call",
                                          "anruf verlassen",
                                          "quitter l'appel",
                                          "salir de la llamada",
                                          "abbandona la chiamata",
                                          "sair da chamada",
                                          "opuść połączenie",
                                          "покинуть",
                                          "завершить звонок",
                                          "退出通话",
                                          "通話から退出"};

inline constexpr Words<10> joinLabels = {
    "join now",         "ask to join",           "rejoin",       "return to home screen", "switch here",
    "jetzt teilnehmen", "participer maintenant", "unirse ahora", "partecipa ora",         "participar agora"};

inline constexpr Words<5> controlsLabels = {"call controls", "anrufsteuerung", "commandes d'appel",
                                            "controles de llamada", "управление вызовом"};

// The labels of the region in which a call page shows its live captions.
inline constexpr Words<6> captionsLabels = {"captions",   "untertitel",  "sous-titres",
                                            "subtítulos", "sottotitoli", "legendas"};

inline constexpr Words<12> selfWords = {"you",  "du",  "vous", "tú", "tu", "voi",
                                        "você", "jij", "sie",  "вы", "ты", "ви"};

inline constexpr Words<11> notNames = {"am",  "pm",   "a.m.", "p.m.",   "meet",        "google meet",
                                       "now", "live", "rec",  "others", "presentation"};

// Pieces whose presence shows a sentence, not a name; the spaces belong to the entries.
// What a call page says of people in its notices ("NAME reacted with 👏", "NAME raised a hand")
// is a sentence too.
inline constexpr Words<13> notNameWords = {" is ",      " are ",    " has ",        " have ",  " was ",
                                           " joined ",  " left ",   " presenting ", "you're ", " you ",
                                           " reacted ", " raised ", " lowered "};

// Patterns whose group 1 names a person inside a control's label (case-insensitive, ICU syntax).
inline constexpr Words<6> personLabels = {"^more options for (.+)$",
                                          "^pin (.+?)(?: to (?:your|the) main screen)?$",
                                          "^unpin (.+)$",
                                          "^mute (.+?)['\u2019]s (?:microphone|mic)$",
                                          "^remove (.+?) from (?:the )?(?:call|meeting)$",
                                          "^(.+?)['\u2019]s (?:microphone|video|camera|presentation)$"};

template <size_t N>
constexpr bool contains(const Words<N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

inline bool isControlRole(std::string_view role) {
  return contains(controlRoles, role);
}
inline bool isNotNameRole(std::string_view role) {
  return isControlRole(role) || contains(notNameRolesBeyondControls, role);
}
inline bool isSelfWord(std::string_view lowered) {
  return contains(selfWords, lowered);
}
inline bool isNotName(std::string_view lowered) {
  return contains(notNames, lowered);
}

// The run-time settings taken from the command line.
struct Settings {
  std::vector<std::string> arguments;  // program path first
  bool debug = false;                  // "--debug"
  bool prompt = false;                 // "--prompt"
  std::string probeClass = "kssMZb";   // "--probe-class"
  std::optional<std::string> logPath;  // "--log"
  std::string ignore;                  // "--ignore", parsed and lower-cased
  std::optional<std::string> only;     // "--strategy"
};

}  // namespace voxtrail
