// make-recording: writes a realistic snapshot file from a seed, with the recorder's own
// encoder and writer, so that replay and its benchmarks run on the bytes a real
// recording would hold.
//
// usage: make-recording [--seed N] [--polls N] [--tiles N] [--nodes N] [--areas N] [--out PATH]
//
// The recording follows one call: a join screen, the call with its tiles (the user's
// own tile among them), people who speak in turns (their audio-level icon moves and a
// class follows the last speaker's tile), someone who joins and someone who leaves, a
// second browser showing another page, a stretch where the call's tab is behind another
// one, microphone lists that change, polls without "meetTabs" or with "inFront" false,
// and the screen shown after leaving.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/node.h"
#include "watcher/snapshot.h"

namespace voxtrail {
namespace {

struct Options {
  uint64_t seed = 1;
  int polls = 300;
  int tiles = 5;    // participants shown, the user included
  int nodes = 400;  // nodes of the call page, about
  int areas = 0;    // further pages in front on every poll, each of about `nodes` nodes
  std::string out;  // standard output when empty
};

// The people of the call; the first is the user. "anna lee" shows its hover label in
// lower case, so the page holds two names that differ only in letter case.
const char* const people[] = {"Alice Smith",   "Bob Martin",    "Zoë Ångström",      "Anna Lee",
                              "Émile Durand",  "Chen Wei",      "Priya Natarajan",   "José Álvarez",
                              "Mia Müller",    "Tomás O'Brien", "Oluwaseun Adeyemi", "Sofia Rossi",
                              "Lars Ødegaard", "Nguyễn Văn An", "Kenji Sato",        "Fatima Zahra"};
constexpr int peopleCount = sizeof(people) / sizeof(people[0]);

const char* const sentences[] = {
    "Can everyone see my screen?", "Let us start with the numbers.", "I will share the notes after the call.",
    "Sorry, I was on mute.",       "Thanks, that is helpful.",       "Could you repeat the last point?",
    "The draft is in the folder.", "We can take this offline.",      "Agreed, let us move on."};

std::unique_ptr<Node> make(int64_t ref, const char* role, std::optional<Rect> rect = std::nullopt) {
  auto node = std::make_unique<Node>();
  node->ref = ref;
  node->role = role;
  node->frame = rect;
  return node;
}

Rect box(double x, double y, double w, double h) {
  return Rect{x, y, w, h};
}

class Recording {
 public:
  explicit Recording(const Options& options) : o_(options), random_(options.seed) {
    o_.tiles = std::clamp(o_.tiles, 2, peopleCount);
    o_.polls = std::max(o_.polls, 0);
    joinEnd_ = std::max(10, o_.polls / 10);
    arrives_ = o_.polls * 2 / 5;
    leaves_ = o_.polls * 3 / 4;
    behindFrom_ = o_.polls * 11 / 20;
    behindTo_ = behindFrom_ + std::max(15, o_.polls / 12);
    leftAt_ = o_.polls - std::max(25, o_.polls / 12);
    code_ = code();
  }

  nlohmann::json poll(int i) {
    stepSpeech(i);
    nlohmann::json areas = nlohmann::json::array();
    const bool behind = i >= behindFrom_ && i < behindTo_;
    if (!behind) areas.push_back(area("Google Chrome", callPage(i)));
    if (behind) areas.push_back(area("Google Chrome", otherPage(700000, "https://docs.example.com/d/17")));
    if (i % 60 >= 30)
      areas.push_back(area("Microsoft Edge", otherPage(800000, "https://mail.example.com/inbox")));
    for (int k = 0; k < o_.areas; ++k) {
      areas.push_back(area(k % 2 ? "Microsoft Edge" : "Brave Browser",
                           otherPage(900000 + int64_t{k} * 100000, "https://mail.example.com/inbox",
                                     std::max(5, o_.nodes / 3))));
    }

    nlohmann::json poll = nlohmann::json::object();
    poll["areas"] = std::move(areas);
    poll["at"] = int64_t{1700000000000} + int64_t{i} * 200 + static_cast<int64_t>(random_() % 7);
    if (random_() % 8 != 0) {
      nlohmann::json tabs = nlohmann::json::array();
      if (i >= joinEnd_ / 2) tabs.push_back("Google Chrome");
      poll["meetTabs"] = std::move(tabs);
    }
    poll["mic"] = mic(i);
    if (behind || random_() % 40 == 0) poll["inFront"] = false;
    return poll;
  }

  int polls() const { return o_.polls; }

 private:
  std::string code() {
    std::string text;
    for (int piece : {3, 4, 3}) {
      if (!text.empty()) text.push_back('-');
      for (int k = 0; k < piece; ++k) text.push_back(static_cast<char>('a' + random_() % 26));
    }
    return text;
  }

  static nlohmann::json area(const char* app, const std::unique_ptr<Node>& tree) {
    return nlohmann::json{{"app", app}, {"tree", encode(*tree)}};
  }

  nlohmann::json mic(int i) {
    nlohmann::json apps = nlohmann::json::array();
    if (i < joinEnd_ - 3) return apps;
    if (i < leftAt_ + 5) apps.push_back("Google Chrome");
    if (i >= o_.polls / 4 && i < o_.polls / 3) apps.push_back("Voice Memos");
    return apps;
  }

  // Who speaks: turns of 6 to 20 polls; -1 is silence, 0 the user.
  void stepSpeech(int i) {
    if (i < joinEnd_ || i >= turnEnds_) {
      std::vector<int> here;
      for (int person = 0; person < o_.tiles; ++person) {
        if (present(person, i)) here.push_back(person);
      }
      const bool silence = random_() % 6 == 0;
      const int pick = here[random_() % here.size()];
      speaker_ = silence ? -1 : pick;
      turnEnds_ = i + 6 + static_cast<int>(random_() % 15);
    }
    if (speaker_ >= 0) lastSpeaker_ = speaker_;
  }

  bool present(int person, int i) const {
    if (person == o_.tiles - 1) return i >= arrives_;  // the late arrival
    if (person == 1 && o_.tiles > 3) return i < leaves_;
    return true;
  }

  std::unique_ptr<Node> webArea(int64_t ref, const std::string& url, const char* title) {
    auto root = make(ref, "AXWebArea", box(0, 80, 1440, 820));
    root->url = url;
    root->title = title;
    return root;
  }

  std::unique_ptr<Node> callPage(int i) {
    if (i < joinEnd_) return joinScreen();
    if (i >= leftAt_) return leftScreen();
    auto root = webArea(1, "https://meet.google.com/" + code_ + "?authuser=0", "Meet");
    Node& app = root->appendChild(make(2, "AXGroup", box(0, 80, 1440, 820)));
    app.classes = {"T4LgNb"};

    Node& grid = app.appendChild(make(3, "AXGroup", box(0, 80, 1100, 720)));
    grid.classes = {"dkjMxf", "axUSnc"};
    int shown = 0;
    for (int person = 0; person < o_.tiles; ++person) {
      if (!present(person, i)) continue;
      grid.appendChild(tile(person, shown++));
    }

    app.appendChild(panel());
    app.appendChild(controls());
    Node& corner = app.appendChild(make(9, "AXGroup", box(10, 850, 200, 30)));
    Node& clock = corner.appendChild(make(10, "AXStaticText", box(10, 855, 40, 20)));
    clock.value = "10:" + std::to_string(10 + (i / 300) % 50);
    Node& codeText = corner.appendChild(make(11, "AXStaticText", box(60, 855, 120, 20)));
    codeText.value = code_;
    return root;
  }

  // One participant's tile: the video or avatar, the name near the bottom edge, the
  // audio-level icon whose bars move while the person speaks, and a per-person button.
  std::unique_ptr<Node> tile(int person, int slot) {
    const int64_t base = 1000 + int64_t{person} * 100;
    const double x = 10 + (slot % 3) * 350, y = 90 + (slot / 3) * 200;
    auto tile = make(base, "AXGroup", box(x, y, 330, 190));
    tile->classes = {"oZRSLe", "dkjMxf"};
    if (person == lastSpeaker_) tile->classes.push_back("kssMZb");

    Node& video = tile->appendChild(make(base + 1, "AXGroup", box(x, y, 330, 190)));
    video.classes = {"p2hjYe", "TPpRNe"};
    Node& avatar = video.appendChild(make(base + 2, "AXImage", box(x + 125, y + 55, 80, 80)));
    avatar.classes = {"KYqsIf"};
    std::string name = people[person];
    if (person == 3) {
      // A hover label that repeats the name in lower case.
      Node& hover = video.appendChild(make(base + 3, "AXStaticText", box(x + 100, y + 150, 130, 18)));
      hover.value = "anna lee";
      hover.classes = {"notranslate"};
    }

    Node& bar = tile->appendChild(make(base + 10, "AXGroup", box(x + 8, y + 160, 314, 24)));
    bar.classes = {"jxX7ef"};
    Node& label = bar.appendChild(make(base + 11, "AXStaticText", box(x + 12, y + 162, 140, 20)));
    label.value = person == 0 ? name + " (You)" : name;
    label.classes = {"notranslate"};

    const bool speaking = person == speaker_;
    Node& level = tile->appendChild(make(base + 20, "AXGroup", box(x + 296, y + 8, 24, 24)));
    level.classes =
        speaking ? std::vector<std::string>{"IisKdb", "gjg47c"} : std::vector<std::string>{"IisKdb"};
    for (int k = 0; k < 3; ++k) {
      const double height = speaking ? 4 + static_cast<double>(random_() % 15) : 4;
      level.appendChild(make(base + 21 + k, "AXGroup", box(x + 300 + k * 6, y + 28 - height, 4, height)));
    }

    Node& more = tile->appendChild(make(base + 30, "AXButton", box(x + 290, y + 40, 32, 32)));
    more.title = "More options for " + name;
    return tile;
  }

  // The chat panel: stable messages that bring the page to about `nodes` nodes.
  std::unique_ptr<Node> panel() {
    auto panel = make(4, "AXGroup", box(1110, 80, 330, 720));
    panel->classes = {"WUFI9b"};
    Node& heading = panel->appendChild(make(5, "AXHeading", box(1120, 90, 200, 24)));
    heading.title = "In-call messages";
    Node& list = panel->appendChild(make(6, "AXList", box(1110, 120, 330, 620)));
    const int messages = std::max(0, (o_.nodes - 60) / 5);
    for (int m = 0; m < messages; ++m) {
      const int64_t base = 100000 + int64_t{m} * 8;
      const double y = 120 + (m % 30) * 20;
      Node& message = list.appendChild(make(base, "AXGroup", box(1110, y, 330, 60)));
      message.classes = {"GDhqjd", m % 2 ? "Ss4fHf" : "oIy2qc"};
      Node& time = message.appendChild(make(base + 1, "AXStaticText", box(1120, y, 40, 16)));
      time.value = "10:" + std::to_string(10 + m % 50);
      Node& body = message.appendChild(make(base + 2, "AXGroup", box(1120, y + 18, 300, 40)));
      Node& text = body.appendChild(make(base + 3, "AXStaticText", box(1120, y + 18, 300, 40)));
      text.value = sentences[m % (sizeof(sentences) / sizeof(sentences[0]))];
      Node& pin = message.appendChild(make(base + 4, "AXButton", box(1400, y, 24, 24)));
      pin.desc = "Pin message";
    }
    Node& input = panel->appendChild(make(7, "AXTextField", box(1120, 750, 260, 36)));
    input.desc = "Send a message";
    return panel;
  }

  // The bottom bar: seven 40 by 40 buttons side by side in the bottom quarter.
  static std::unique_ptr<Node> controls() {
    auto bar = make(20, "AXToolbar", box(400, 830, 640, 60));
    bar->desc = "Call controls";
    const char* const labels[] = {"Turn off microphone", "Turn off camera", "Turn on captions", "Raise hand",
                                  "Present now",         "More options",    "Leave call"};
    for (int k = 0; k < 7; ++k) {
      Node& button = bar->appendChild(make(21 + k, "AXButton", box(420 + k * 56, 840, 40, 40)));
      button.desc = labels[k];
      button.classes = {"VfPpkd-Bz112c-LgbsSe"};
    }
    return bar;
  }

  std::unique_ptr<Node> joinScreen() {
    auto root = webArea(1, "https://meet.google.com/" + code_, "Meet");
    Node& app = root->appendChild(make(30, "AXGroup", box(0, 80, 1440, 820)));
    Node& preview = app.appendChild(make(31, "AXGroup", box(100, 200, 740, 420)));
    Node& you = preview.appendChild(make(32, "AXStaticText", box(120, 580, 160, 20)));
    you.value = "Alice Smith";
    Node& ready = app.appendChild(make(33, "AXHeading", box(900, 300, 400, 40)));
    ready.title = "Ready to join?";
    Node& join = app.appendChild(make(34, "AXButton", box(900, 400, 160, 48)));
    join.title = "Join now";
    Node& present = app.appendChild(make(35, "AXButton", box(1080, 400, 160, 48)));
    present.title = "Present";
    return root;
  }

  std::unique_ptr<Node> leftScreen() {
    auto root = webArea(1, "https://meet.google.com/" + code_, "Meet");
    Node& app = root->appendChild(make(40, "AXGroup", box(0, 80, 1440, 820)));
    Node& left = app.appendChild(make(41, "AXHeading", box(500, 300, 440, 40)));
    left.title = "You left the meeting";
    Node& rejoin = app.appendChild(make(42, "AXButton", box(560, 400, 120, 40)));
    rejoin.title = "Rejoin";
    Node& home = app.appendChild(make(43, "AXButton", box(700, 400, 200, 40)));
    home.title = "Return to home screen";
    return root;
  }

  std::unique_ptr<Node> otherPage(int64_t base, const char* url, int rows = 5) {
    auto root = webArea(base, url, "Inbox");
    for (int k = 0; k < rows; ++k) {
      Node& row = root->appendChild(make(base + 1 + k * 3, "AXGroup", box(0, 100 + k * 30, 1440, 30)));
      Node& link = row.appendChild(make(base + 2 + k * 3, "AXLink", box(10, 100 + k * 30, 400, 20)));
      link.title = "Weekly report " + std::to_string(k + 1);
      Node& when = row.appendChild(make(base + 3 + k * 3, "AXStaticText", box(1300, 100 + k * 30, 60, 20)));
      when.value = "09:" + std::to_string(10 + k);
    }
    return root;
  }

  Options o_;
  std::mt19937_64 random_;
  std::string code_;
  int joinEnd_ = 0, arrives_ = 0, leaves_ = 0, behindFrom_ = 0, behindTo_ = 0, leftAt_ = 0;
  int speaker_ = -1, lastSpeaker_ = -1, turnEnds_ = 0;
};

bool number(const char* text, long long& into) {
  char* end = nullptr;
  into = std::strtoll(text, &end, 10);
  return *text != '\0' && *end == '\0';
}

int usage() {
  std::fputs(
      "usage: make-recording [--seed N] [--polls N] [--tiles N] [--nodes N] [--areas N] [--out PATH]\n",
      stderr);
  return 2;
}

}  // namespace
}  // namespace voxtrail

int main(int argc, char** argv) {
  using namespace voxtrail;
  Options options;
  for (int k = 1; k < argc; ++k) {
    const std::string name = argv[k];
    if (k + 1 >= argc) return usage();
    const char* value = argv[++k];
    long long n = 0;
    if (name == "--out") {
      options.out = value;
    } else if (!number(value, n) || n < 0) {
      return usage();
    } else if (name == "--seed") {
      options.seed = static_cast<uint64_t>(n);
    } else if (name == "--polls") {
      options.polls = static_cast<int>(std::min(n, 10'000'000LL));
    } else if (name == "--tiles") {
      options.tiles = static_cast<int>(std::min(n, 100LL));
    } else if (name == "--nodes") {
      options.nodes = static_cast<int>(std::min(n, 10'000'000LL));
    } else if (name == "--areas") {
      options.areas = static_cast<int>(std::min(n, 100LL));
    } else {
      return usage();
    }
  }
  std::FILE* file = options.out.empty() ? stdout : std::fopen(options.out.c_str(), "wb");
  if (!file) {
    std::fprintf(stderr, "make-recording: cannot write %s\n", options.out.c_str());
    return 1;
  }
  Recording recording(options);
  SnapshotWriter writer(file);
  bool ok = writer.header();
  for (int i = 0; ok && i < recording.polls(); ++i) ok = writer.poll(recording.poll(i));
  ok = ok && writer.finish();
  if (file != stdout) ok = std::fclose(file) == 0 && ok;
  if (!ok) std::fputs("make-recording: write failed\n", stderr);
  return ok ? 0 : 1;
}
