#pragma once
// The one bounded wait of the tests: polling a condition until it holds or time is up.

#include <chrono>
#include <functional>

namespace testing_support {

// Polls `ready` every `step` until it answers true or `timeout` has passed; true when it did.
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = std::chrono::milliseconds(20));

}  // namespace testing_support
