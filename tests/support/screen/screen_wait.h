#pragma once
// The rig's own wait (inside the rig only; tests use the shared waits of tests/support).
#include <functional>

namespace screen {
namespace detail {

// Runs the event loop until `done` holds; false when it has not held within `wait_ms`.
bool WaitFor(const std::function<bool()>& done, int wait_ms);

}  // namespace detail
}  // namespace screen
