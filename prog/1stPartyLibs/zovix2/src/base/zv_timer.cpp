#include <zovix2/zv_timer.h>
#include "zv_clock.h"
#include <mutex>
#include <unordered_map>

// Notifications of a deleted system timer may still be on their way; they look the timer up here by its token,
// and the destructor leaves the registry before the timer's mutex is destroyed, so no notification touches it later.
namespace
{
struct TimerRegistry
{
  std::mutex lock;
  std::unordered_map<uint64_t, ZvTimer *> timers;
  uint64_t nextToken = 1;
};

TimerRegistry &registry()
{
  static TimerRegistry *r = new TimerRegistry; // never destroyed: notifications may arrive during exit
  return *r;
}
} // namespace

ZvTimer::ZvTimer()
{
  zv::init_mono_cond(cond);
  pthread_mutex_init(&mutex, nullptr);
  TimerRegistry &r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  token = r.nextToken++;
  r.timers[token] = this;
}

ZvTimer::~ZvTimer()
{
  aliveMark = 0;
  deleteSystemTimer();
  {
    TimerRegistry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.timers.erase(token);
  }
  pthread_cond_destroy(&cond);
  pthread_mutex_destroy(&mutex);
}

void ZvTimer::deleteSystemTimer()
{
  if (timerId)
    timer_delete(timerId);
  timerId = nullptr;
}

bool ZvTimer::arm()
{
  itimerspec spec = {};
  spec.it_value.tv_sec = periodMs / 1000;
  spec.it_value.tv_nsec = long(periodMs % 1000) * 1000000L;
  spec.it_interval = spec.it_value;
  return timer_settime(timerId, 0, &spec, nullptr) == 0;
}

bool ZvTimer::start(unsigned ms)
{
  periodMs = ms;
  aliveMark = ALIVE_MARK;
  if (!timerId)
  {
    sigevent ev = {};
    ev.sigev_notify = SIGEV_THREAD;
    ev.sigev_notify_function = &ZvTimer::timerProcLinux;
    ev.sigev_value.sival_ptr = reinterpret_cast<void *>(uintptr_t(token));
    timer_t id = nullptr;
    if (timer_create(CLOCK_MONOTONIC, &ev, &id) != 0 || !id)
      return false;
    timerId = id;
  }
  return arm();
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
  aliveMark = 0;
  deleteSystemTimer();
}

bool ZvTimer::reset()
{
  if (!timerId)
    return false;
  return arm();
}

void ZvTimer::timerProcLinux(sigval value)
{
  const uint64_t token = uint64_t(uintptr_t(value.sival_ptr));
  if (!token)
    return;
  TimerRegistry &r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.timers.find(token);
  if (it == r.timers.end())
    return;
  ZvTimer *t = it->second;
  if (t->aliveMark != ALIVE_MARK)
    return;
  pthread_mutex_lock(&t->mutex);
  t->fired = true;
  t->signals++;
  pthread_cond_signal(&t->cond);
  pthread_mutex_unlock(&t->mutex);
}
