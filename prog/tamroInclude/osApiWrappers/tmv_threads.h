// TqThread: a named POSIX thread with a stack size, a relative priority and a cooperative stop request,
// listed process-wide while started; execute_in_new_thread runs a callable once on a self-deleting thread.
#pragma once
#include <osApiWrappers/tmv_events.h>
#include <stdint.h>
#include <type_traits>
#include <utility>

class TqThread
{
public:
  enum
  {
    NOT_STARTED = 0,
    RUNNING = 1,
    ZOMBIE = 2, // execute returned while the thread was still listed
  };
  static constexpr int DEFAULT_STACK_SIZE = 64 << 10;

  // The thread gets twice `stack_size`; the name is cut to 15 characters ("TqThread" when none).
  explicit TqThread(const char *name = nullptr, int stack_size = DEFAULT_STACK_SIZE, int priority = 0,
    uint64_t affinity = ~uint64_t(0));
  // The thread's work; it should return soon after the stop request is made.
  virtual void execute() = 0;
  // A thread that still runs is asked to stop and waited for, so that no body outlives its object. The base
  // destructor runs only after the derived part is gone: a class whose thread may still be running (or not
  // yet inside execute) when it is destroyed stops the thread in its own destructor (terminate(true)).
  virtual ~TqThread();
  TqThread(const TqThread &) = delete;
  TqThread &operator=(const TqThread &) = delete;

  // False when already started, when a body left running by a timed-out terminate has not ended yet, or when
  // the thread cannot be created.
  bool start();
  // Asks the thread to stop (and sets `wake_event` when given). wait with timeout_ms < 0 joins; wait with a
  // positive time-out polls that long and leaves a thread that is still running detached; no wait detaches.
  // wait with timeout_ms < 0 also waits for a body that an earlier timed-out terminate left running.
  void terminate(bool wait, int timeout_ms = -1, os_event_t *wake_event = nullptr);
  bool isThreadStarted() const { return __atomic_load_n(&threadState, __ATOMIC_ACQUIRE) != NOT_STARTED; }
  bool isThreadRunnning() const { return __atomic_load_n(&threadState, __ATOMIC_ACQUIRE) == RUNNING; }
  bool isThreadTerminating() const { return __atomic_load_n(&terminating, __ATOMIC_ACQUIRE) != 0; }
  int getThreadState() const { return __atomic_load_n(&threadState, __ATOMIC_ACQUIRE); }
  const char *getName() const { return name; }
  int getStackSize() const { return stackSize; }
  int getPriority() const { return priority; }
  uint64_t getAffinity() const { return affinity; }
  intptr_t getThreadId() const { return tid; }

  // Stops every listed thread: with `wait`, asks all of them and waits up to `timeout_ms` for them to end;
  // then unlinks them all without waiting further.
  static void terminate_all(bool wait, int timeout_ms = 3000);
  static const char *getCurrentThreadName();
  static void setCurrentThreadName(const char *name);
  static bool applyThisThreadPriority(int priority, const char *name = nullptr);
  void applyThreadPriority();
  static void applyThisThreadAffinity(uint64_t) {}
  void setThreadIdealProcessor(int) {}
  void stripStackInMinidump() {}
  static bool push_thread_to_list(TqThread *t);
  static bool remove_thread_from_list(TqThread *t);
  static int listed_thread_count();
  void afterThreadExecution();

protected:
  int terminating = 0; // the stop request, polled by execute
  int threadState = NOT_STARTED;
  int priority;
  uint64_t affinity;
  char name[16];
  TqThread *next = nullptr;
  int stackSize;
  intptr_t tid = -1;

private:
  static void *threadEntry(void *self);
  void doThread();
  void waitForDetachedBody(os_event_t *wake_event);
  int bodyRunning = 0; // 1 from start until the body last touches this object
};

extern uint64_t tsg_main_thread_affinity;

// Called on every engine thread as it starts and when its body has returned, for per-thread set-up of other
// layers (a crash handler's signal stack); null when unset. Set them before the threads they concern start.
extern void (*tsg_thread_start_hook)();
extern void (*tsg_thread_exit_hook)();

void init_main_thread_id();
intptr_t get_main_thread_id();
intptr_t get_current_thread_id();
// True on the thread that init_main_thread_id recorded.
bool is_main_thread();

namespace tmv_threads_internal
{
// Starts a thread made by execute_in_new_thread; a thread that cannot start is deleted and reported.
void start_bg_thread(TqThread *thr, const char *name);
} // namespace tmv_threads_internal

// Runs `callable` once on a new thread that deletes itself when done.
template <typename F>
void execute_in_new_thread(F &&callable, const char *name = nullptr, int stack_size = TqThread::DEFAULT_STACK_SIZE,
  int priority = 0, uint64_t affinity = ~uint64_t(0))
{
  class BgThread final : public TqThread
  {
  public:
    BgThread(F &&f, const char *n, int s, int p, uint64_t a) : TqThread(n, s, p, a), fn(std::forward<F>(f)) {}
    void execute() override
    {
      fn();
      delete this;
    }

  private:
    std::decay_t<F> fn;
  };
  tmv_threads_internal::start_bg_thread(new BgThread(std::forward<F>(callable), name, stack_size, priority, affinity),
    name);
}
