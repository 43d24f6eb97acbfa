// Recursive critical sections kept in caller storage.
#pragma once
#include <pthread.h>

// Storage for one critical section: one recursive POSIX mutex, nothing else.
struct CritSecStorage
{
  alignas(pthread_mutex_t) unsigned char data[sizeof(pthread_mutex_t)];
};

void create_critical_section(void *cs, const char *name = nullptr);
void destroy_critical_section(void *cs);
void enter_critical_section_raw(void *cs);
void enter_critical_section(void *cs, const char *waiter_name = nullptr);
void leave_critical_section(void *cs);
// True when entered, also when the calling thread already holds the section.
bool try_enter_critical_section(void *cs);
// Releases every level the calling thread holds; returns how many (0 when it held none).
int full_leave_critical_section(void *cs);
// Re-enters a section `enter_cnt` times (the counterpart of full_leave_critical_section).
void multi_enter_critical_section(void *cs, int enter_cnt);

class WinCritSec
{
public:
  WinCritSec() { create_critical_section(&cs); }
  ~WinCritSec() { destroy_critical_section(&cs); }
  WinCritSec(const WinCritSec &) = delete;
  WinCritSec &operator=(const WinCritSec &) = delete;

  void lock(const char *waiter_name = nullptr) { enter_critical_section(&cs, waiter_name); }
  void unlock() { leave_critical_section(&cs); }
  bool tryLock() { return try_enter_critical_section(&cs); }
  operator void *() { return &cs; }

private:
  CritSecStorage cs;
};

class WinAutoLock
{
public:
  explicit WinAutoLock(void *cs_) : cs(cs_) { enter_critical_section(cs); }
  explicit WinAutoLock(WinCritSec &c) : WinAutoLock((void *)c) {}
  ~WinAutoLock() { leave_critical_section(cs); }
  WinAutoLock(const WinAutoLock &) = delete;
  WinAutoLock &operator=(const WinAutoLock &) = delete;

private:
  void *cs;
};
