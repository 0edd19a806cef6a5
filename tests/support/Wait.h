#pragma once
// Waiting in tests for something that is due to happen. A room in the same
// process runs only while the test turns the event loop, and on a loaded
// machine (CI: two cores, the suite in parallel beside other heavy work) a
// step that takes a millisecond alone can take seconds. So every wait is
// long and ends the moment its condition holds: only a failing test ever
// waits the whole time.
//
//   QVERIFY(Wait::until([&] { return room.seat(1, 1).occupied(); }));

#include <functional>

namespace Wait {

// How long a test waits for what it expects before calling it missing.
constexpr int PatienceMs = 60000;

// Turns the event loop until done() holds (true) or the time is up (false).
bool until(const std::function<bool()> &done, int timeoutMs = PatienceMs);

} // namespace Wait
