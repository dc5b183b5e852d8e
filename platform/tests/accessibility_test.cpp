#include <gtest/gtest.h>

#include <array>
#include <unordered_map>

#include "platform/accessibility.h"
#include "platform/tests/memory_accessibility.h"

namespace platform {
namespace {

using doubles::MemoryAccessibility;

constexpr std::array<std::string_view, 4> names = {"AXRole", "AXTitle", "AXPosition", "AXSize"};

TEST(AccessibilityTest, BatchReadGivesOneValuePerNameWithPlaceholdersForFailedReads) {
  MemoryAccessibility service;
  const int button = service.add();
  service.set(button, "AXRole", std::string("AXButton"));
  service.set(button, "AXPosition", Point{10, 20});

  std::optional<std::vector<Value>> values = service.readBatch(service.handle(button), names);
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), names.size());
  EXPECT_EQ(std::get<std::string>((*values)[0]), "AXButton");
  EXPECT_TRUE(isErrorPlaceholder((*values)[1]));
  EXPECT_EQ(point((*values)[2]), (Point{10, 20}));
  EXPECT_FALSE(size((*values)[2]));  // a point is not a size
  EXPECT_TRUE(isErrorPlaceholder((*values)[3]));
  EXPECT_FALSE(point((*values)[3]));
}

TEST(AccessibilityTest, HandlesOfOneElementAreEqualAndHashAlike) {
  MemoryAccessibility service;
  const int window = service.add(), other = service.add();
  const Element first = service.handle(window), second = service.handle(window);
  ASSERT_NE(first.handle(), second.handle());  // two handles, as the live service gives
  EXPECT_EQ(first, second);
  EXPECT_EQ(std::hash<Element>()(first), std::hash<Element>()(second));
  EXPECT_FALSE(first == service.handle(other));
  EXPECT_FALSE(first == Element());
  EXPECT_EQ(Element(), Element());

  // The registry's use: numbers by element, found again through a new handle.
  std::unordered_map<Element, int> refs;
  refs.emplace(first, 1);
  refs.emplace(service.handle(other), 2);
  EXPECT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs.at(second), 1);
  EXPECT_FALSE(refs.emplace(service.handle(window), 3).second);
}

TEST(AccessibilityTest, ValuesOfEveryKindReadBack) {
  MemoryAccessibility service;
  const int area = service.add(), child = service.add();
  service.set(area, "AXURL", Url{"https://meet.example/abc", "meet.example"});
  service.set(area, "AXChildren", Elements{service.handle(child)});
  service.set(area, "AXDOMClassList", Texts{"a", "b"});
  service.set(area, "AXValue", 1.0);
  service.set(area, "AXSize", Size{3, 4});
  service.set(area, "AXOther", OtherValue{});

  const Element element = service.handle(area);
  EXPECT_EQ(std::get<Url>(*service.read(element, "AXURL")).host, "meet.example");
  EXPECT_EQ(std::get<Elements>(*service.read(element, "AXChildren")).at(0), service.handle(child));
  EXPECT_EQ(std::get<Texts>(*service.read(element, "AXDOMClassList")), (Texts{"a", "b"}));
  EXPECT_EQ(std::get<double>(*service.read(element, "AXValue")), 1.0);
  EXPECT_EQ(size(*service.read(element, "AXSize")), (Size{3, 4}));
  EXPECT_TRUE(std::holds_alternative<OtherValue>(*service.read(element, "AXOther")));
  EXPECT_FALSE(service.read(element, "AXTitle"));
}

TEST(AccessibilityTest, ApplicationsFlagsAndTrustGoThroughTheInterface) {
  MemoryAccessibility memory;
  const int app = memory.add();
  memory.set(app, "AXRole", std::string("AXApplication"));
  memory.setApplication(4242, app);
  Accessibility& service = memory;

  EXPECT_FALSE(service.application(1));
  std::optional<Element> element = service.application(4242);
  ASSERT_TRUE(element);
  EXPECT_TRUE(service.setFlag(*element, "AXManualAccessibility", true));
  EXPECT_EQ(memory.flags().count({app, "AXManualAccessibility"}), 1u);

  EXPECT_FALSE(service.isTrusted(true));
  EXPECT_TRUE(memory.promptedOnce());
  memory.setTrusted(true);
  EXPECT_TRUE(service.isTrusted());
}

TEST(AccessibilityTest, TheSystemWithoutTheServiceTrustsNothingAndReadsNothing) {
  std::unique_ptr<Accessibility> service = systemAccessibility();
  EXPECT_FALSE(service->isTrusted());
  EXPECT_FALSE(service->isTrusted(true));
  EXPECT_FALSE(service->application(1));
  MemoryAccessibility other;
  const Element foreign = other.handle(other.add());
  EXPECT_FALSE(service->read(foreign, "AXRole"));
  EXPECT_FALSE(service->readBatch(foreign, names));
  EXPECT_FALSE(service->setFlag(foreign, "AXEnhancedUserInterface", true));
}

}  // namespace
}  // namespace platform
