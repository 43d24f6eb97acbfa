// Recursive lock of the SDK.
#pragma once
#include <pthread.h>

class ZvCriticalSection
{
public:
  ZvCriticalSection();
  ~ZvCriticalSection();
  ZvCriticalSection(const ZvCriticalSection &) = delete;
  ZvCriticalSection &operator=(const ZvCriticalSection &) = delete;

  // The holder may lock again and must unlock as many times.
  void lock() const;
  void unlock() const;

private:
  mutable pthread_mutex_t mutex;
};
