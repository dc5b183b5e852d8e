#include "capture/elements.h"

#include <gtest/gtest.h>

#include "platform/memory/accessibility.h"

namespace voxtrail {
namespace {

using platform::memory::MemoryAccessibility;

TEST(ElementsTest, NumbersStartAtOneAndAKnownElementKeepsItsNumber) {
  MemoryAccessibility service;
  const int a = service.add(), b = service.add();
  Elements elements;
  EXPECT_EQ(elements.ref(service.handle(a)), 1);
  EXPECT_EQ(elements.ref(service.handle(b)), 2);
  EXPECT_EQ(elements.ref(service.handle(a)), 1);  // another handle of the same element
  EXPECT_EQ(elements.next(), 3);
  ASSERT_TRUE(elements.element(2));
  EXPECT_EQ(MemoryAccessibility::id(*elements.element(2)), b);
  EXPECT_FALSE(elements.element(0));
  EXPECT_FALSE(elements.element(3));
}

TEST(ElementsTest, ForgetUnseenDropsOnlyWhatWasNotAskedForSinceTheLastCall) {
  MemoryAccessibility service;
  const int a = service.add(), b = service.add();
  Elements elements;
  elements.ref(service.handle(a));
  elements.ref(service.handle(b));
  elements.forgetUnseen();  // both were seen in this round
  EXPECT_EQ(elements.byRef().size(), 2u);

  EXPECT_EQ(elements.ref(service.handle(a)), 1);
  elements.forgetUnseen();  // b was not asked for
  EXPECT_TRUE(elements.element(1));
  EXPECT_FALSE(elements.element(2));
  EXPECT_EQ(elements.ref(service.handle(b)), 3);  // comes back with a new, higher number

  elements.forgetUnseen();
  elements.forgetUnseen();  // nothing asked for in between: both maps empty
  EXPECT_TRUE(elements.byRef().empty());
  EXPECT_EQ(elements.ref(service.handle(a)), 4);
}

}  // namespace
}  // namespace voxtrail
