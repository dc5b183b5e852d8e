// The main of every test program: the process leaves the session it was started from before
// any test runs, so that a test that forgets to build its own environment reaches nothing of
// the user's.

#include <gtest/gtest.h>

#include "testing/environment.h"

int main(int argc, char** argv) {
  testing_support::isolateThisProcess();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
