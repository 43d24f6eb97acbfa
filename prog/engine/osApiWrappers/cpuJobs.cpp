// Job managers: slots with a queue, a done list, a wake-up event and a worker thread each.
#include <osApiWrappers/tmv_cpuJobs.h>
#include <osApiWrappers/tmv_critsec.h>
#include <osApiWrappers/tmv_events.h>
#include <osApiWrappers/tmv_miscApi.h>
#include <osApiWrappers/tmv_threads.h>
#include <perfMon/tmv_fpControl.h>
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <memory/tmv_memBase.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

bool cpujobs::abortJobsRequested = false;

namespace
{
using cpujobs::IJob;

// A singly linked list threaded through the jobs' own next field, so a job can be in only one list
// at a time. An empty list has both pointers null.
struct JobList
{
  IJob *head = nullptr, *tail = nullptr;

  bool isInQueue(const IJob *j) const
  {
    for (const IJob *i = head; i; i = i->next)
      if (i == j)
        return true;
    return false;
  }
  bool empty() const { return head == nullptr; }
  void append(IJob *j)
  {
    j->next = nullptr;
    (tail ? tail->next : head) = j;
    tail = j;
  }
  void appendAll(JobList &o)
  {
    if (o.empty())
      return;
    (tail ? tail->next : head) = o.head;
    tail = o.tail;
    // Emptied so that the jobs do not hang in two lists.
    o = JobList();
  }
  IJob *popFront()
  {
    IJob *j = head;
    if (j)
    {
      head = j->next;
      if (!head)
        tail = nullptr;
      j->next = nullptr;
    }
    return j;
  }
  // Unlinks every job after the head for which `pred` holds, in order, into `out`; returns how many.
  template <typename P>
  int moveAfterHead(JobList &out, P pred)
  {
    if (!head)
      return 0;
    int n = 0;
    IJob *prev = head;
    while (IJob *j = prev->next)
    {
      if (!pred(j))
      {
        prev = j;
        continue;
      }
      // Must come before append, which clears j->next. On removal prev stays put: from A B C with
      // B and C selected, A ends up as both head and tail, and 2 is returned.
      prev->next = j->next;
      if (tail == j)
        tail = prev;
      out.append(j);
      n++;
    }
    return n;
  }
};

// Slot states.
enum : int
{
  // The sign carries meaning: states above 0 belong to a manager in use, while 0 and below mean
  // there is nothing left to stop. Free must be 0, since init zeroes the slots.
  ST_FREE = 0,
  ST_NO_THREAD = 1,
  ST_RUNNING = 2,
  ST_FINISHING = 3,
  ST_STOPPING = 4,
  ST_ENDED = -1,
};

// One manager's slot. The job lists are guarded by jobcrit; state changes atomically, because the
// worker moves it without holding the global lock.
struct JobMgrCtx
{
  JobList job;      // the head is the job running or about to run
  JobList doneJobs; // done jobs that need release
  int state;
  int stackSize;
  int idleWaitMs; // 0: wait without limit
  int priority;
  uint64_t affinity;
  os_event_t event;
  intptr_t threadId; // written and read atomically: callers ask for it from any thread
  pthread_t handle;
  bool hasHandle;
  CritSecStorage jobcrit;
  char name[16];

  int getState() const { return __atomic_load_n(&state, __ATOMIC_ACQUIRE); }
  void setState(int s) { __atomic_store_n(&state, s, __ATOMIC_RELEASE); }
  // Both states are passed by value, so a failed exchange does not alter the caller's variables;
  // callers read the state again.
  bool casState(int from, int to)
  {
    return __atomic_compare_exchange_n(&state, &from, to, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  }
};

struct CpuJobsData
{
  int numLogicalCores = 0;
  uint16_t ctxCount = 0;
  // Per-core managers take the ids below this and virtual ones those from it on. With 4 cores and
  // per-core managers, virtual ids start at 4; without per-core managers, at 0.
  uint16_t firstVirtJobMgrId = 0;
  int highestUsedSlot = -1;
  // Guards taking, stopping and freeing slots. Where both locks are held, this one is taken before
  // a slot's jobcrit; the reverse order could deadlock.
  CritSecStorage lock;
  JobMgrCtx *ctx = nullptr;

  bool isInited() const { return __atomic_load_n(&ctxCount, __ATOMIC_ACQUIRE) != 0; }
} cpujobs_data;

// Set for the whole life of a worker thread, not just while a job runs.
thread_local JobMgrCtx *current_job_ctx = nullptr;

struct CritLock
{
  void *cs;
  explicit CritLock(void *c) : cs(c) { enter_critical_section(cs); }
  ~CritLock() { leave_critical_section(cs); }
};

bool check_slot(int core_or_vmgr_id)
{
  G_ASSERT(cpujobs_data.isInited());
  G_ASSERT(core_or_vmgr_id >= 0 && core_or_vmgr_id < cpujobs_data.ctxCount);
  return cpujobs_data.isInited() && core_or_vmgr_id >= 0 && core_or_vmgr_id < cpujobs_data.ctxCount;
}

// Names longer than 15 characters are cut; a null or empty name becomes one made from the slot
// number.
void set_name(JobMgrCtx &c, const char *name, int slot)
{
  if (name && *name)
  {
    strncpy(c.name, name, sizeof(c.name) - 1);
    c.name[sizeof(c.name) - 1] = '\0';
  }
  else
    snprintf(c.name, sizeof(c.name), "JobMgr#%d", slot);
}

void setup_slot(JobMgrCtx &c, int slot, const char *name, int stack_size, int priority, int idle_ms, uint64_t affinity)
{
  set_name(c, name, slot);
  create_critical_section(&c.jobcrit, "jobcrit");
  c.priority = priority;
  // Stored doubled, so a request for 64 KB gives 128 KB. start_job_manager doubles its argument
  // too before comparing.
  c.stackSize = stack_size * 2;
  c.job = JobList();
  c.doneJobs = JobList();
  c.idleWaitMs = idle_ms;
  c.affinity = affinity;
  os_event_create(&c.event, c.name);
  __atomic_store_n(&c.threadId, intptr_t(0), __ATOMIC_RELEASE);
  // Set last: until then the slot still reads as free, and the release store makes the filled
  // fields visible to whoever sees the new state.
  c.setState(ST_NO_THREAD);
  if (slot > cpujobs_data.highestUsedSlot)
    cpujobs_data.highestUsedSlot = slot;
}

// Each job is unlinked before releaseJob, which may destroy it. Call this with no lock held, so
// that the job's code can call back into the managers.
void release_list(JobList &l)
{
  while (IJob *j = l.popFront())
    j->releaseJob();
}

void *job_mgr_thread(void *arg)
{
  JobMgrCtx &c = *(JobMgrCtx *)arg;
  current_job_ctx = &c;
  __atomic_store_n(&c.threadId, intptr_t(pthread_self()), __ATOMIC_RELEASE);
  TqThread::setCurrentThreadName(c.name);
  TqThread::applyThisThreadAffinity(c.affinity);
  update_float_exceptions();
  for (;;)
  {
    if (os_event_wait(&c.event, unsigned(c.idleWaitMs)) == OS_WAIT_TIMEOUTED)
    {
      enter_critical_section(&c.jobcrit);
      // Checking for an empty queue and giving up the running state happen under one hold of
      // jobcrit. A job added before that keeps this thread alive; one added after finds
      // ST_NO_THREAD, and add_job starts a new thread.
      if (c.job.empty() && c.casState(ST_RUNNING, ST_NO_THREAD))
      {
        // Read without the lock by get_job_manager_thread_id.
        __atomic_store_n(&c.threadId, intptr_t(0), __ATOMIC_RELEASE);
        leave_critical_section(&c.jobcrit);
        break; // idle: the next add_job starts a new thread
      }
      leave_critical_section(&c.jobcrit);
    }
    // The state is read before the queue. Once it says finishing, no job can be added, so an empty
    // queue is final; read the other way round, a job added in between could be left behind.
    const int st = c.getState();
    enter_critical_section(&c.jobcrit);
    const bool empty = c.job.empty();
    leave_critical_section(&c.jobcrit);
    if (st == ST_STOPPING || (st == ST_FINISHING && empty))
    {
      current_job_ctx = nullptr;
      TqThread::setCurrentThreadName(nullptr);
      c.setState(ST_ENDED); // the last touch of the slot: release_done_jobs may free it from here on
      return nullptr;
    }
    for (;;)
    {
      enter_critical_section(&c.jobcrit);
      // The job stays at the head while it runs, so the busy and running queries still see it.
      // Other code inserts or removes only behind the head, which is why the popFront below takes
      // out this same job.
      IJob *j = c.job.head;
      leave_critical_section(&c.jobcrit);
      if (!j)
        break;
      j->doJob();
      enter_critical_section(&c.jobcrit);
      // Unlinking and moving to the done list share one hold of the lock, so a query never finds a
      // job that needs release in neither list. After the lock is left, j may already be released
      // or queued again by another thread.
      c.job.popFront();
      if (j->needRelease)
        c.doneJobs.append(j);
      leave_critical_section(&c.jobcrit);
      // Only stopping cuts the queue short; a finishing manager runs it to the end.
      if (c.getState() == ST_STOPPING)
        break;
    }
  }
  current_job_ctx = nullptr;
  TqThread::setCurrentThreadName(nullptr);
  return nullptr;
}

// The priority is an offset to what the new thread already has, and 0 leaves it alone. A failure
// is only logged, and the thread runs on as it was.
void apply_priority(JobMgrCtx &c)
{
  if (!c.priority)
    return;
  int policy = 0;
  sched_param param = {};
  if (pthread_getschedparam(c.handle, &policy, &param) != 0)
  {
    logerr("failed to set thread sched params for jobMgr <%s>", (const char *)c.name);
    return;
  }
  param.sched_priority += c.priority;
  if (pthread_setschedparam(c.handle, policy, &param) != 0)
    logerr("failed to set thread sched params (%d:%d) for jobMgr M%s>", policy, param.sched_priority,
      (const char *)c.name);
}

// 0 or the error code of the thread creation.
int start_thread(JobMgrCtx &c)
{
  if (c.hasHandle)
  {
    c.hasHandle = false;
    G_ASSERT(pthread_detach(c.handle) == 0);
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Sizes under the platform minimum are raised, because pthread_attr_setstacksize refuses them. A
  // size of 0 keeps the default.
  if (c.stackSize > 0)
    pthread_attr_setstacksize(&attr,
      size_t(c.stackSize) < size_t(PTHREAD_STACK_MIN) ? size_t(PTHREAD_STACK_MIN) : size_t(c.stackSize));
  const int err = pthread_create(&c.handle, &attr, &job_mgr_thread, &c);
  pthread_attr_destroy(&attr);
  if (err)
    return err;
  c.hasHandle = true;
  apply_priority(c);
  return 0;
}

// hasHandle is cleared so that a thread is not joined twice; term calls this for the same slot on
// each pass.
void join_slot_thread(JobMgrCtx &c)
{
  if (c.hasHandle)
  {
    c.hasHandle = false;
    pthread_join(c.handle, nullptr);
  }
}
} // namespace

void cpujobs::IJob::addJobNameProfDesc(const char *name, bool)
{
  // The profiler is inactive: any non-zero id marks the job as named.
  profDescId = name && *name ? 1u : 0u;
}

void cpujobs::init(int num_cores, bool per_core_managers)
{
  G_ASSERT(!cpujobs_data.isInited());
  if (cpujobs_data.isInited())
    return;
  if (num_cores < 1)
  {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    num_cores = n > 0 ? int(n) : 1;
  }
  // Keeps the slot count within the 16 bits of ctxCount.
  if (num_cores > 0xFFFF - VIRTUAL_JOB_MANAGERS)
    num_cores = 0xFFFF - VIRTUAL_JOB_MANAGERS;
  cpujobs_data.numLogicalCores = num_cores;
  cpujobs_data.firstVirtJobMgrId = per_core_managers ? uint16_t(num_cores) : 0;
  cpujobs_data.highestUsedSlot = -1;
  create_critical_section(&cpujobs_data.lock, "cpujobs");
  const uint16_t count = uint16_t(num_cores + VIRTUAL_JOB_MANAGERS);
  cpujobs_data.ctx = (JobMgrCtx *)midmem->alloc(sizeof(JobMgrCtx) * count);
  memset((void *)cpujobs_data.ctx, 0, sizeof(JobMgrCtx) * count);
  abortJobsRequested = false;
  // Written last with release order: isInited reads it with acquire, so whoever sees a non-zero
  // count also sees the slot array.
  __atomic_store_n(&cpujobs_data.ctxCount, count, __ATOMIC_RELEASE);
}

bool cpujobs::is_inited() { return cpujobs_data.isInited(); }

int cpujobs::get_logical_core_count()
{
  G_ASSERT(cpujobs_data.isInited());
  return cpujobs_data.numLogicalCores;
}
int cpujobs::get_physical_core_count() { return get_logical_core_count(); }

uint64_t cpujobs::default_thread_affinity()
{
  if (!cpujobs_data.isInited() || cpujobs_data.numLogicalCores <= 2)
    return ~uint64_t(0);
  // The main thread's cores are kept free of other work. With 8 or more cores, the one after its
  // lowest core is kept free too: a main mask of binary 1 reserves binary 11, leaving core 2 and
  // up.
  uint64_t reserved = tsg_main_thread_affinity;
  if (cpujobs_data.numLogicalCores >= 8)
    reserved |= (reserved & (~reserved + 1)) << 1;
  return ~reserved;
}

bool cpujobs::start_job_manager(int core_id, int stack_size, const char *name, int priority)
{
  if (!check_slot(core_id))
    return false;
  G_ASSERT(core_id >= 0 && core_id < cpujobs_data.numLogicalCores);
  G_ASSERT(cpujobs_data.firstVirtJobMgrId > 0);
  if (core_id >= cpujobs_data.firstVirtJobMgrId)
    return false;
  CritLock lock(&cpujobs_data.lock);
  JobMgrCtx &c = cpujobs_data.ctx[core_id];
  // Asking for a manager that is already live succeeds if its stack is at least as large as the
  // one requested; its other settings stay as they were.
  if (c.getState() != ST_FREE)
    return c.getState() > 0 && c.stackSize >= stack_size * 2;
  // Binds the worker to its own core, so core 3 gives mask 8. Cores from 64 on have no bit in the
  // mask and get all cores. An idle time of 0 keeps the thread from ending when idle.
  setup_slot(c, core_id, name, stack_size, priority, 0, core_id < 64 ? uint64_t(1) << core_id : ~uint64_t(0));
  c.setState(ST_RUNNING);
  if (int err = start_thread(c))
  {
    // The slot stays set up, so a later add_job tries to start the thread again.
    c.setState(ST_NO_THREAD);
    logerr("Failed to start thread for jobMgr <%s> stackSize=%dK with error %d", (const char *)c.name,
      c.stackSize >> 10, err);
    return false;
  }
  return true;
}

// Only reserves a slot and returns its id, or -1 when none is free. The thread starts with the
// first add_job, and ends after idle_seconds without work if that is above 0.
int cpujobs::create_virtual_job_manager(int stack_size, uint64_t affinity, const char *name, int priority,
  int idle_seconds)
{
  if (!cpujobs_data.isInited())
  {
    G_ASSERT(cpujobs_data.isInited());
    return -1;
  }
  CritLock lock(&cpujobs_data.lock);
  for (int i = cpujobs_data.firstVirtJobMgrId; i < cpujobs_data.ctxCount; i++)
  {
    JobMgrCtx &c = cpujobs_data.ctx[i];
    if (c.getState() != ST_FREE)
      continue;
    if (affinity == ~uint64_t(0))
      affinity = default_thread_affinity();
    setup_slot(c, i, name, stack_size, priority, idle_seconds > 0 ? idle_seconds * 1000 : 0, affinity);
    return i;
  }
  return -1;
}

bool cpujobs::stop_job_manager(int id, bool finish_queue)
{
  if (!check_slot(id))
    return false;
  // Held to the end, so release_done_jobs cannot destroy the event before it is set below.
  CritLock lock(&cpujobs_data.lock);
  JobMgrCtx &c = cpujobs_data.ctx[id];
  for (;;)
  {
    const int st = c.getState();
    if (st <= 0)
      return false;
    // With no thread, the slot goes straight to ended, as no worker is there to do it. A finishing
    // manager can be hurried to stopping, but a stopping one never goes back.
    int to = st;
    if (st == ST_RUNNING)
      to = finish_queue ? ST_FINISHING : ST_STOPPING;
    else if (st == ST_NO_THREAD)
      to = ST_ENDED;
    else if (st == ST_FINISHING && !finish_queue)
      to = ST_STOPPING;
    if (to == st || c.casState(st, to))
      break; // the thread may have gone idle meanwhile: look again
  }
  // Comes after the state change: a worker woken earlier could still read the old state and go
  // back to waiting.
  os_event_set(&c.event);
  return true;
}

bool cpujobs::destroy_virtual_job_manager(int vmgr_id, bool finish_queue)
{
  G_ASSERT(vmgr_id >= cpujobs_data.firstVirtJobMgrId && vmgr_id < cpujobs_data.ctxCount);
  if (vmgr_id < cpujobs_data.firstVirtJobMgrId)
    return false;
  return stop_job_manager(vmgr_id, finish_queue);
}

bool cpujobs::add_job(int id, IJob *j, bool prepend, bool need_release)
{
  if (id == COREID_IMMEDIATE)
  {
    G_ASSERT_TEXT(j != NULL, "job != NULL");
    if (!j)
      return false;
    // The job runs and is released on the calling thread, before the call returns.
    j->doJob();
    j->releaseJob();
    return true;
  }
  if (!check_slot(id))
    return false;
  G_ASSERT_TEXT(j != NULL, "job != NULL");
  if (!j)
    return false;
  JobMgrCtx &c = cpujobs_data.ctx[id];
  for (;;)
  {
    enter_critical_section(&cpujobs_data.lock);
    const int st = c.getState();
    // Managers that are finishing, stopping, ended or free take no new jobs.
    if (st != ST_NO_THREAD && st != ST_RUNNING)
    {
      leave_critical_section(&cpujobs_data.lock);
      return false;
    }
    enter_critical_section(&c.jobcrit);
    const bool queued = c.job.isInQueue(j);
    // Waits with both locks dropped, so the worker can finish the job and unlink it. A job must
    // therefore not queue itself this way from its own doJob, since it stays queued until doJob
    // returns.
    if (!need_release && queued)
    {
      // A job that is not released may be queued again once it has run.
      leave_critical_section(&c.jobcrit);
      leave_critical_section(&cpujobs_data.lock);
      sleep_msec(0);
      continue;
    }
    const bool done = c.doneJobs.isInQueue(j);
    G_ASSERT_TEXT(!queued, "!job.isInQueue(j)");
    G_ASSERT_TEXT(!done, "!doneJobs.isInQueue(j)");
    if (queued || done)
    {
      leave_critical_section(&c.jobcrit);
      leave_critical_section(&cpujobs_data.lock);
      return false; // one job cannot sit in a manager twice
    }
    j->needRelease = need_release ? 1 : 0;
    if (prepend && c.job.head)
    {
      // Goes behind the head, which may be running: A B with X prepended becomes A X B. A second
      // prepend, Y, gives A Y X B.
      j->next = c.job.head->next;
      c.job.head->next = j;
      if (c.job.tail == c.job.head)
        c.job.tail = j;
    }
    else
      c.job.append(j);
    leave_critical_section(&c.jobcrit);
    break;
  }
  // The global lock is still held, so two callers cannot both start a thread for the slot.
  if (c.casState(ST_NO_THREAD, ST_RUNNING))
    if (int err = start_thread(c))
    {
      c.setState(ST_NO_THREAD);
      leave_critical_section(&cpujobs_data.lock);
      G_ASSERTF(0, "Failed to start thread for jobMgr <%s> stackSize/flexa=%d/%d KB with error %d: %s",
        (const char *)c.name, c.stackSize >> 10, -1, err, strerror(err));
      return false;
    }
  leave_critical_section(&cpujobs_data.lock);
  os_event_set(&c.event);
  return true;
}

// Moves the waiting jobs (never the head) that `by_tag` selects to the done list, or releases them together
// with the done list.
static int move_waiting_jobs(int id, bool by_tag, unsigned tag, bool release_now)
{
  if (!check_slot(id))
    return 0;
  JobMgrCtx &c = cpujobs_data.ctx[id];
  JobList to_release;
  int n = 0;
  {
    CritLock lock(&cpujobs_data.lock);
    if (c.getState() == ST_FREE)
      return 0;
    CritLock jl(&c.jobcrit);
    // The count covers only the jobs moved here, not those already on the done list, though
    // release_now releases both.
    n = c.job.moveAfterHead(c.doneJobs, [&](IJob *j) { return !by_tag || j->getJobTag() == tag; });
    if (release_now)
    {
      to_release = c.doneJobs;
      c.doneJobs = JobList();
    }
  }
  // Runs after the block has dropped both locks.
  release_list(to_release);
  return n;
}

void cpujobs::reset_job_queue(int id, bool release_now) { move_waiting_jobs(id, false, 0, release_now); }

int cpujobs::remove_jobs_by_tag(int id, unsigned tag, bool release_now)
{
  return move_waiting_jobs(id, true, tag, release_now);
}

bool cpujobs::is_job_manager_busy(int id)
{
  if (id == COREID_IMMEDIATE || !check_slot(id))
    return false;
  JobMgrCtx &c = cpujobs_data.ctx[id];
  // The head counts until its doJob has returned, so a manager is busy from the first queued job
  // to the end of the last.
  if (c.getState() <= 0)
    return false;
  CritLock jl(&c.jobcrit);
  return !c.job.empty();
}

// Whether `j` sits in the slot's queue (done list: false) or done list, looked up under both locks.
static bool job_listed(int id, const IJob *j, bool done_list)
{
  if (id == cpujobs::COREID_IMMEDIATE || !check_slot(id))
    return false;
  CritLock lock(&cpujobs_data.lock);
  JobMgrCtx &c = cpujobs_data.ctx[id];
  // A free slot has no valid jobcrit, so the state is checked before that lock is taken.
  if (c.getState() == ST_FREE)
    return false;
  CritLock jl(&c.jobcrit);
  return (done_list ? c.doneJobs : c.job).isInQueue(j);
}

// True for a waiting job as well as for the one in progress.
bool cpujobs::is_job_running(int id, IJob *j) { return job_listed(id, j, false); }
bool cpujobs::is_job_done(int id, IJob *j) { return job_listed(id, j, true); }

// Gives 0 for a bad id, for a manager whose thread has not started yet and for one whose thread
// ended when idle.
intptr_t cpujobs::get_job_manager_thread_id(int id)
{
  if (!check_slot(id))
    return 0;
  return __atomic_load_n(&cpujobs_data.ctx[id].threadId, __ATOMIC_ACQUIRE);
}

// True anywhere on a worker thread, but not for an immediate job run on an ordinary thread.
bool cpujobs::is_in_job() { return current_job_ctx != nullptr; }

bool cpujobs::is_exit_requested(int id)
{
  if (!check_slot(id))
    return false;
  const int st = cpujobs_data.ctx[id].getState();
  return st == ST_FINISHING || st == ST_STOPPING || st == ST_ENDED;
}

// Releases finished jobs on the calling thread and returns ended slots to the free state. Until it
// is called, an ended slot cannot be used again.
void cpujobs::release_done_jobs()
{
  if (!cpujobs_data.isInited())
    return;
  JobList freed;
  for (int i = 0; i <= cpujobs_data.highestUsedSlot; i++)
  {
    JobMgrCtx &c = cpujobs_data.ctx[i];
    const int st = c.getState();
    if (st == ST_NO_THREAD || st == ST_RUNNING)
    {
      JobList done;
      {
        CritLock jl(&c.jobcrit);
        done = c.doneJobs;
        c.doneJobs = JobList();
      }
      release_list(done);
    }
    else if (st == ST_ENDED)
    {
      CritLock lock(&cpujobs_data.lock);
      // Another caller may have freed the slot before the lock was taken.
      if (c.getState() != ST_ENDED)
        continue;
      // Collected here and released after the loop, when the global lock is no longer held.
      freed.appendAll(c.doneJobs);
      destroy_critical_section(&c.jobcrit);
      os_event_destroy(&c.event);
      if (c.hasHandle)
      {
        c.hasHandle = false;
        pthread_detach(c.handle);
      }
      __atomic_store_n(&c.threadId, intptr_t(0), __ATOMIC_RELEASE);
      c.setState(ST_FREE);
    }
  }
  release_list(freed);
}

void cpujobs::term(bool cancel_queued, int timeout_ms)
{
  if (!cpujobs_data.isInited())
    return;
  for (int i = 0; i < cpujobs_data.ctxCount; i++)
  {
    const int st = cpujobs_data.ctx[i].getState();
    // A per-core manager that is already finishing is stopped again, so cancel_queued can cut its
    // queue short. Virtual ones already finishing or stopping are left as they are.
    if (i < cpujobs_data.firstVirtJobMgrId ? st > 0 : (st == ST_NO_THREAD || st == ST_RUNNING))
      stop_job_manager(i, !cancel_queued);
  }
  for (;;)
  {
    bool all_done = true;
    for (int i = 0; i < cpujobs_data.ctxCount; i++)
    {
      JobMgrCtx &c = cpujobs_data.ctx[i];
      if (c.getState() > 0)
        all_done = false;
      else
        join_slot_thread(c);
    }
    if (all_done)
      break;
    // On timeout the managers stay initialised, and term can be called again. A timeout of 5 gives
    // six passes, about 1 ms apart; with 0 there is a single pass and the abort flag is not
    // raised.
    if (timeout_ms <= 0)
    {
      if (!cancel_queued)
        G_ASSERT(all_done);
      release_done_jobs();
      return;
    }
    // Raised on the first pass that finds a manager still in use, for jobs that poll the flag.
    __atomic_store_n(&abortJobsRequested, true, __ATOMIC_RELEASE);
    sleep_msec(1);
    timeout_ms--;
  }
  // Needs the global lock and the slot array, so it runs before both are destroyed.
  release_done_jobs();
  destroy_critical_section(&cpujobs_data.lock);
  midmem->free(cpujobs_data.ctx);
  cpujobs_data.ctx = nullptr;
  cpujobs_data.numLogicalCores = 0;
  cpujobs_data.firstVirtJobMgrId = 0;
  cpujobs_data.highestUsedSlot = -1;
  __atomic_store_n(&cpujobs_data.ctxCount, uint16_t(0), __ATOMIC_RELEASE);
}

void cpujobs::set_current_cpujobs_thread_name(const char *name) { TqThread::setCurrentThreadName(name); }
