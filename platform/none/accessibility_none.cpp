// The accessibility service of a system that has none: nothing is trusted, no application
// has an element, and every read fails, so callers take their "nothing seen" paths.

#include "platform/accessibility.h"

namespace platform {
namespace {

class NoAccessibility final : public Accessibility {
 public:
  bool isTrusted() override { return false; }
  bool isTrusted(bool) override { return false; }
  std::optional<Element> application(int) override { return std::nullopt; }
  std::optional<Value> read(const Element&, std::string_view) override { return std::nullopt; }
  std::optional<std::vector<Value>> readBatch(const Element&, std::span<const std::string_view>) override {
    return std::nullopt;
  }
  bool setFlag(const Element&, std::string_view, bool) override { return false; }
};

}  // namespace

std::unique_ptr<Accessibility> systemAccessibility() {
  return std::make_unique<NoAccessibility>();
}

}  // namespace platform
