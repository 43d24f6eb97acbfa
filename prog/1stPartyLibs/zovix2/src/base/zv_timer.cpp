// Periodic timer: a thread per timer sleeps on a monotonic deadline and signals each expiry to the waiters.
#include <zovix2/zv_timer.h>
#include "zv_clock.h"
#include <errno.h>

namespace
{
timespec mono_now()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

bool reached(const timespec &now, const timespec &due)
{
  return now.tv_sec != due.tv_sec ? now.tv_sec > due.tv_sec : now.tv_nsec >= due.tv_nsec;
}

void add_ms(timespec &ts, unsigned ms)
{
  ts.tv_sec += time_t(ms / 1000);
  ts.tv_nsec += long(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L)
  {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
}
} // namespace

ZvTimer::ZvTimer()
{
  zv::init_mono_cond(cond);
  zv::init_mono_cond(rearmed);
  pthread_mutex_init(&mutex, nullptr);
}

ZvTimer::~ZvTimer()
{
  stop();
  pthread_cond_destroy(&rearmed);
  pthread_cond_destroy(&cond);
  pthread_mutex_destroy(&mutex);
}

void *ZvTimer::threadProc(void *self)
{
  static_cast<ZvTimer *>(self)->run();
  return nullptr;
}

void ZvTimer::run()
{
  pthread_mutex_lock(&mutex);
  while (!quit)
  {
    if (!armed)
    {
      pthread_cond_wait(&rearmed, &mutex);
      continue;
    }
    // Woken early by a re-arm, the loop takes the new deadline; woken spuriously, it sleeps on. The wait gets a
    // copy: the deadline is read after the mutex is released, when a re-arm may be changing it.
    const timespec until = due;
    const int rc = pthread_cond_timedwait(&rearmed, &mutex, &until);
    if (quit || !armed)
      continue;
    const timespec now = mono_now();
    if (rc != ETIMEDOUT && !reached(now, due))
      continue;
    if (aliveMark == ALIVE_MARK)
    {
      fired = true;
      signals++;
      pthread_cond_signal(&cond);
    }
    // Expiries missed while this thread was held up count as one, as a system timer's overrun does; the
    // schedule keeps its phase.
    do
      add_ms(due, periodMs);
    while (reached(now, due));
  }
  pthread_mutex_unlock(&mutex);
}

// The period and the armed state change together under the mutex, so the thread never steps a schedule of
// period 0. Called under `control`, which every writer of the period holds.
void ZvTimer::arm(unsigned ms)
{
  pthread_mutex_lock(&mutex);
  periodMs = ms;
  armed = periodMs != 0;
  if (armed)
  {
    due = mono_now();
    add_ms(due, periodMs);
  }
  pthread_cond_signal(&rearmed);
  pthread_mutex_unlock(&mutex);
}

bool ZvTimer::start(unsigned ms)
{
  std::lock_guard<std::mutex> g(control);
  aliveMark = ALIVE_MARK;
  if (!hasThread)
  {
    pthread_mutex_lock(&mutex);
    armed = false;
    quit = false;
    pthread_mutex_unlock(&mutex);
    if (pthread_create(&thread, nullptr, &ZvTimer::threadProc, this) != 0)
      return false;
    hasThread = true;
  }
  arm(ms);
  return true;
}

bool ZvTimer::check() const
{
  pthread_mutex_lock(&mutex);
  bool f = fired;
  fired = false;
  pthread_mutex_unlock(&mutex);
  return f;
}

bool ZvTimer::wait(int ms) const
{
  pthread_mutex_lock(&mutex);
  const uint64_t seen = signals;
  if (ms < 0)
  {
    while (signals == seen)
      pthread_cond_wait(&cond, &mutex);
  }
  else
  {
    const timespec deadline = zv::mono_deadline(ms);
    while (signals == seen)
      if (pthread_cond_timedwait(&cond, &mutex, &deadline) != 0)
        break;
  }
  bool signalled = signals != seen;
  pthread_mutex_unlock(&mutex);
  return signalled;
}

void ZvTimer::stop()
{
  std::lock_guard<std::mutex> g(control);
  aliveMark = 0;
  if (!hasThread)
    return;
  pthread_mutex_lock(&mutex);
  quit = true;
  armed = false;
  pthread_cond_signal(&rearmed);
  pthread_mutex_unlock(&mutex);
  pthread_join(thread, nullptr);
  hasThread = false;
}

bool ZvTimer::reset()
{
  std::lock_guard<std::mutex> g(control);
  if (!hasThread)
    return false;
  arm(periodMs);
  return true;
}
