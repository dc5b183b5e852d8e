#include <gtest/gtest.h>

#include <array>
#include <unordered_map>

#include "platform/accessibility.h"
#include "platform/memory/accessibility.h"
#include "testing/environment.h"

namespace platform {
namespace {

using platform::memory::MemoryAccessibility;

constexpr std::array<std::string_view, 4> names = {"AXRole", "AXTitle", "AXPosition", "AXSize"};

TEST(AccessibilityTest, GeometryUnpacksOnlyFromItsOwnKind) {
  const std::vector<Value> others = {
      OtherValue{},  std::string("10"),       10.0, Texts{"1", "2"}, ElementList{},
      Url{"a", "b"}, ErrorPlaceholder{-25212}};
  for (const Value& value : others) {
    EXPECT_FALSE(point(value)) << value.index();
    EXPECT_FALSE(size(value)) << value.index();
  }
  EXPECT_EQ(point(Value(Point{10, -20.5})), (Point{10, -20.5}));
  EXPECT_EQ(size(Value(Size{3, 4})), (Size{3, 4}));
  EXPECT_FALSE(size(Value(Point{3, 4})));  // a point is not a size
  EXPECT_FALSE(point(Value(Size{3, 4})));
}

TEST(AccessibilityTest, OnlyAnErrorPlaceholderStandsForAFailedRead) {
  EXPECT_TRUE(isErrorPlaceholder(Value(ErrorPlaceholder{-25212})));
  EXPECT_TRUE(isErrorPlaceholder(Value(ErrorPlaceholder{0})));
  for (const Value& value : {Value(OtherValue{}), Value(std::string()), Value(0.0), Value(Point{})})
    EXPECT_FALSE(isErrorPlaceholder(value)) << value.index();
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

TEST(AccessibilityTest, TheSystemWithoutTheServiceTrustsNothingAndReadsNothing) {
  // No session bus: the prompt must not reach a desktop the tests run in.
  testing_support::Environment::isolated().applyToThisProcess();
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
