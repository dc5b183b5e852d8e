#pragma once
// A small client of the desktop accessibility bus (AT-SPI2) for tests: reads what an
// application exposes, with one blocking call per attribute, each bounded in time. It lets a
// test check what a browser shows without the code under test.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace testing_support {

struct AccessibleObject {
  std::string bus, path;  // the object's identity on the accessibility bus
  std::string role;       // the role name, as "document web" or "push button"
  std::string name;
  std::map<std::string, std::string> attributes;  // "class", "id", ...
  std::vector<AccessibleObject> children;

  // This object and its descendants, in document order.
  std::vector<const AccessibleObject*> all() const;
  // The class names of the "class" attribute.
  std::vector<std::string> classes() const;
};

class AccessibilityProbe {
 public:
  explicit AccessibilityProbe(const std::string& address,
                              std::chrono::milliseconds callTimeout = std::chrono::seconds(2));
  ~AccessibilityProbe();
  AccessibilityProbe(const AccessibilityProbe&) = delete;
  AccessibilityProbe& operator=(const AccessibilityProbe&) = delete;

  bool connected() const { return connection_ != nullptr; }
  // The applications registered on the bus: their roots, with their names.
  std::vector<AccessibleObject> applications() const;
  // The tree below an object, `depth` levels deep. Reading the attributes of every object is
  // also what switches a browser's web content on.
  AccessibleObject tree(const std::string& bus, const std::string& path, int depth) const;
  // The trees of the applications named `name`.
  std::vector<AccessibleObject> applicationTrees(const std::string& name, int depth) const;

 private:
  std::optional<std::string> text(const std::string& bus, const std::string& path, const char* interface,
                                  const char* method) const;
  void fill(AccessibleObject& object, int depth) const;

  GDBusConnection* connection_ = nullptr;
  int timeout_;
};

// The documents ("document web") among the objects below `root`, outermost first.
std::vector<const AccessibleObject*> documents(const AccessibleObject& root);

}  // namespace testing_support
