// Slots: message codes, fallback data per kind, collecting finished actions, stopping one kind.
#include "zv_sessionActions.h"
#include <zovix2/zv_debug.h>

namespace
{
using Guard = std::lock_guard<const ZvCriticalSection>;

// Message code per ActionId; -1 for the two URL-only ids.
const Zovix2Msg MESSAGES[ZvSession::ACTION_COUNT] = {1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 22,
  23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, -1, 38, 39, 40, 41, 42, -1, 43, 44, 45, 46, 47, 48, 49,
  51, 50, 52, 53, 54, 55, 56, 57, 58, 59, 60};

bool among(int id, std::initializer_list<int> ids)
{
  for (int i : ids)
    if (i == id)
      return true;
  return false;
}
} // namespace

Zovix2Msg ZvSession::messageOf(ActionId id) { return id >= 0 && id < ACTION_COUNT ? MESSAGES[id] : -1; }

ZvSession::FallbackData ZvSession::fallbackFor(ActionId id) const
{
  Guard g(lock);
  FallbackData d;
  if (among(id, {0, 13, 16, 19, 23, 27, 35, 37, 43, 45, 47, 48, 50, 52, 54, 55, 57, 58}))
    d = {&authFallbackHosts, &authFallbackIp, authFallback};
  else if (among(id, {18, 21, 30, 31, 39, 41, 46}))
    d = {&authFallbackHosts, nullptr, false};
  else if (among(id, {7, 20, 24, 25, 26}))
    d = {nullptr, &authFallbackIp, authFallback};
  else if (among(id, {3, 22, 4, 28}))
    d = {&zvpmasterFallbackHosts, &zvpmasterFallbackIp, zvpmasterFallback};
  else if (among(id, {6, 8, 14, 49, 51, 56}))
    d = {nullptr, &apiFallbackIp, apiFallback};
  return d;
}

void ZvSession::gcActions()
{
  Guard g(lock);
  for (AsyncAction *&a : slots)
    if (a && a->asyncStart && !a->inRun && a->finished())
    {
      delete a;
      a = nullptr;
    }
}

void ZvSession::stopAction(ActionId id)
{
  AsyncAction *stopped = nullptr;
  {
    Guard g(lock);
    AsyncAction *a = slots[id];
    if (a && !a->completion.check())
    {
      ZvDebug::out("Action %d is active, stop it and wait", int(id));
      a->stop();
      stopped = a;
    }
  }
  // The slot keeps the action, and only the next start after its end collects it.
  if (stopped)
    stopped->completion.wait(-1);
}
