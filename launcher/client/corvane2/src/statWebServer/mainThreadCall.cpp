/*
 * Runs a function on the main thread while the caller waits, with one lock deciding whether the
 * work runs or is abandoned.
 */
#include "mainThreadCall.h"
#include <util/tmv_delayedAction.h>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace
{
struct MainCall
{
  std::mutex lock;
  std::condition_variable done;
  std::function<void()> work;
  bool ran = false;
  bool abandoned = false;
};
} // namespace

bool call_on_main_thread(std::function<void()> work, int timeout_ms, const std::atomic<bool> &give_up)
{
  // Shared, because the queued action can outlive this function.
  auto call = std::make_shared<MainCall>();
  call->work = std::move(work);
  add_delayed_action(make_delayed_action([call] {
    std::lock_guard<std::mutex> g(call->lock);
    if (call->abandoned)
      return;
    // Runs under the lock, so a waiter cannot give up halfway; it may wait past its timeout for
    // work already begun.
    call->work();
    call->ran = true;
    call->done.notify_all();
  }));

  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> g(call->lock);
  while (!call->ran && !give_up && std::chrono::steady_clock::now() < until)
    call->done.wait_for(g, std::chrono::milliseconds(50));
  // The work refers to the caller's data: once given up on, it must not run.
  if (!call->ran)
    call->abandoned = true;
  return call->ran;
}
