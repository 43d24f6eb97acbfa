/*
 * Implements a flag that threads wait on: set wakes all waiters of the event, and the flag stays
 * up until reset, so a later wait returns at once. Waiting on several events polls them in turn
 * instead of blocking on a condition.
 */
#include <zovix2/zv_event.h>
#include "zv_clock.h"
#include <unistd.h>

ZvEvent::ZvEvent()
{
  zv::init_mono_cond(cond);
  pthread_mutex_init(&mutex, nullptr);
}

ZvEvent::~ZvEvent()
{
  pthread_cond_destroy(&cond);
  pthread_mutex_destroy(&mutex);
}

void ZvEvent::set()
{
  pthread_mutex_lock(&mutex);
  isSet = true;
  pthread_cond_broadcast(&cond);
  pthread_mutex_unlock(&mutex);
}

void ZvEvent::reset()
{
  pthread_mutex_lock(&mutex);
  isSet = false;
  pthread_mutex_unlock(&mutex);
}

bool ZvEvent::check() const
{
  pthread_mutex_lock(&mutex);
  bool s = isSet;
  pthread_mutex_unlock(&mutex);
  return s;
}

bool ZvEvent::wait(int ms) const
{
  pthread_mutex_lock(&mutex);
  if (ms < 0)
  {
    while (!isSet)
      pthread_cond_wait(&cond, &mutex);
  }
  else if (!isSet)
  {
    // The deadline is absolute, so a spurious wakeup does not start the full wait again.
    const timespec deadline = zv::mono_deadline(ms);
    while (!isSet)
      if (pthread_cond_timedwait(&cond, &mutex, &deadline) != 0)
        break;
  }
  bool s = isSet;
  pthread_mutex_unlock(&mutex);
  return s;
}

int ZvEvent::waitMultiple(const ZvEvent *const *events, int count, int ms)
{
  if (!events || count <= 0)
    return -1;
  // A negative ms means 2147483647 ms here, about 24.8 days.
  const uint32_t limit = ms < 0 ? 0x7FFFFFFFu : uint32_t(ms);
  const uint32_t start = zv::mono_ms32();
  for (;;)
  {
    for (int i = 0; i < count; i++)
      if (events[i] && events[i]->check())
        return i;
    if (limit <= zv::elapsed_ms32(start, zv::mono_ms32()))
      return -1;
    // A set may be noticed up to about 50 ms late.
    usleep(50 * 1000);
  }
}

int ZvEvent::waitMultiple(const ZvEvent &first, const ZvEvent &second, int ms)
{
  const ZvEvent *events[2] = {&first, &second};
  return waitMultiple(events, 2, ms);
}
