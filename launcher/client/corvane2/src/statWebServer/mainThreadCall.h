// Work that a server thread hands to the main thread: queued as a delayed action, run by the main loop, waited
// for at most a given time. A call that is given up on still runs later, but then does nothing.
#pragma once
#include <atomic>
#include <functional>

// True when `work` ran on the main thread within `timeout_ms`; false when the time passed or `give_up` was set
// meanwhile (it is looked at every 50 ms).
bool call_on_main_thread(std::function<void()> work, int timeout_ms, const std::atomic<bool> &give_up);
