// Manual-reset event: once set it stays set for every waiter until reset.
#pragma once
#include <pthread.h>

class ZvEvent
{
public:
  ZvEvent();
  ~ZvEvent();
  ZvEvent(const ZvEvent &) = delete;
  ZvEvent &operator=(const ZvEvent &) = delete;

  void set();
  void reset();
  bool check() const;
  // ms < 0 waits without limit; true when the event is set on return. Deadlines follow the monotonic clock.
  bool wait(int ms) const;

  // Index of the first set event in array order, or -1 after ms (negative: without limit). Polls every 50 ms.
  static int waitMultiple(const ZvEvent *const *events, int count, int ms);
  static int waitMultiple(const ZvEvent &first, const ZvEvent &second, int ms);

private:
  mutable pthread_cond_t cond;
  mutable pthread_mutex_t mutex;
  bool isSet = false;
};
