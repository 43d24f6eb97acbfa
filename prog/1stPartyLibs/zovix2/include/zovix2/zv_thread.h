// Background jobs of the SDK and the pool that owns them.
#pragma once
#include <zovix2/zv_critSec.h>
#include <zovix2/zv_event.h>
#include <zovix2/zv_types.h>
#include <atomic>
#include <pthread.h>

class ZvBetterThreadPool;

// A named job whose action() runs on its own thread each time it is started. The owner joins that thread: the next
// start and the destructor wait until it has ended, its thread-exit handlers (libcrypto's among them) included, so
// no thread of a job outlives it into the process's exit. Every subclass destructor first sets stopEvent and waits
// for doneEvent.
class ZvBetterThread
{
public:
  explicit ZvBetterThread(const zv::string &name);
  virtual ~ZvBetterThread();
  ZvBetterThread(const ZvBetterThread &) = delete;
  ZvBetterThread &operator=(const ZvBetterThread &) = delete;

  bool start();
  // True when not running (never started, or the action returned).
  virtual bool check() const;
  // Values from 0x80000000 up wait without limit; true when not running on return.
  virtual bool wait(unsigned ms) const;
  virtual void configureThreadPriority() {}
  virtual void action() = 0;

  // True when the last start could not create its thread: the action did not run.
  bool startFailed() const { return failedStart; }
  const zv::string &getName() const { return name; }

  static void *threadProc(void *job);

  ZvEvent stopEvent;

protected:
  zv::string name;
  ZvEvent doneEvent;
  std::atomic<pthread_t> thread{0};

private:
  friend class ZvBetterThreadPool;
  // Joins the thread of the last run, whose action has returned; nothing when there is none.
  void joinLastRun();

  ZvCriticalSection runnerLock;
  pthread_t runner{};
  bool joinable = false;
  std::atomic<bool> failedStart{false};
  ZvBetterThreadPool *finishHook = nullptr; // a limited pool refills its slot when the action returns
};

// Owns jobs, starts them (at once when unlimited, when a slot is free when limited) and deletes them once finished.
class ZvBetterThreadPool
{
public:
  explicit ZvBetterThreadPool(int n = 0);
  ~ZvBetterThreadPool();
  ZvBetterThreadPool(const ZvBetterThreadPool &) = delete;
  ZvBetterThreadPool &operator=(const ZvBetterThreadPool &) = delete;

  void add(ZvBetterThread *job);
  bool push(ZvBetterThread *job);
  void manage();
  void clear();
  bool owned(const ZvBetterThread *job) const;

private:
  friend class ZvBetterThread;
  void jobFinishing(ZvBetterThread *job);
  void fillSlots();
  bool startInSlot(size_t slot, ZvBetterThread *job);

  bool limited;
  ZvCriticalSection lock;
  zv::vector<ZvBetterThread *> slots;
  zv::deque<ZvBetterThread *> queue;
  zv::vector<ZvBetterThread *> finished; // left their slot while their thread ends; deleted by the next add or clear
  int clearing = 0;                      // while a clear runs, added jobs are queued and deleted unstarted
};
