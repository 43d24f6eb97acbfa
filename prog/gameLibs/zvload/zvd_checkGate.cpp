#include "zvd_checkGate.h"

void ZvdCheckGate::pass(std::function<void()> deliver)
{
  std::lock_guard<std::mutex> g(mutex);
  if (dropped)
    return;
  if (opened)
    // Under the lock: drop waits for it, so nothing runs once drop has returned.
    deliver();
  else
    held.push_back(std::move(deliver));
}

void ZvdCheckGate::open()
{
  std::vector<std::function<void()>> now;
  std::lock_guard<std::mutex> g(mutex);
  opened = true;
  if (dropped)
    return;
  now.swap(held);
  for (const std::function<void()> &d : now)
    d();
}

void ZvdCheckGate::drop()
{
  // Destroyed after the lock is let go: a held closure may own what its destructor needs the lock for.
  std::vector<std::function<void()>> gone;
  std::lock_guard<std::mutex> g(mutex);
  dropped = true;
  gone.swap(held);
}
