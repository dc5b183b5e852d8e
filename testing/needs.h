#pragma once
// Ends a test that cannot have a desktop service it needs. A service that is not installed
// skips the test only where the one running the tests asked for that (`missingServicesSkip`);
// everywhere else, and always for a service that is installed but failed to start or did not
// come up within its bound, the test fails, with the reason (and the service's log) as its
// message.
//
//   SoundServer server(home, kind);
//   KAVRI_NEEDS(server);  // server.unavailable(): why not; server.missing(): not installed

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/environment.h"

namespace testing_support {

inline ::testing::TestPartResult::Type unavailableResult(bool missing) {
  return missing && missingServicesSkip() ? ::testing::TestPartResult::kSkip
                                          : ::testing::TestPartResult::kFatalFailure;
}

inline const char* unavailableNote(bool missing) {
  if (!missing) return "a service this test needs did not work:";
  if (missingServicesSkip()) return "";
  return "a service this test needs is not installed (on a machine without it, KAVRI_ALLOW_SKIP=1 "
         "skips the test instead):";
}

}  // namespace testing_support

// `reason`: an optional text, absent when the service is there; `missing`: whether the reason is
// that something is not installed.
#define KAVRI_NEEDS_SERVICE(reason, missing)                                        \
  if (const std::optional<std::string>& kavri_reason_ = (reason); !kavri_reason_) { \
  } else                                                                            \
    return GTEST_MESSAGE_(::testing_support::unavailableNote(missing),              \
                          ::testing_support::unavailableResult(missing))            \
           << *kavri_reason_

#define KAVRI_NEEDS(service) KAVRI_NEEDS_SERVICE((service).unavailable(), (service).missing())
