// Job managers: worker threads, each with a first-in-first-out job queue and a list of done jobs that the
// owner releases later. Slots below the first virtual one are per-core managers, the others virtual ones.
#pragma once
#include <stdint.h>

namespace cpujobs
{
// A job is owned by its caller and sits in at most one manager at a time.
class IJob
{
public:
  IJob *next = nullptr;     // queue and done-list link
  uint32_t profDescId = 0;  // 0 until named
  uint32_t needRelease = 0; // set by add_job

  virtual ~IJob() {}
  virtual void doJob() = 0;
  // Called once the job is done and released.
  virtual void releaseJob() {}
  virtual unsigned getJobTag() { return 0; }
  virtual const char *getJobName(bool &copy) const
  {
    copy = false;
    return "IJob";
  }
  void addJobNameProfDesc(const char *name, bool copy);
};

// No manager at all: the job runs at once on the calling thread.
constexpr int COREID_IMMEDIATE = 0x7FFFFFFF;
constexpr int VIRTUAL_JOB_MANAGERS = 88;

// Set by the quit path and by term; long jobs may poll it.
extern bool abortJobsRequested;

// num_cores below 1: the number of online processors.
void init(int num_cores = -1, bool per_core_managers = true);
bool is_inited();
int get_logical_core_count();
int get_physical_core_count();

bool start_job_manager(int core_id, int stack_size, const char *name = nullptr, int priority = 0);
bool stop_job_manager(int id, bool finish_queue);
// Idle managers (idle_seconds > 0) end their thread and restart it on the next job. -1 when no slot is free.
int create_virtual_job_manager(int stack_size, uint64_t affinity = ~uint64_t(0), const char *name = nullptr,
  int priority = 0, int idle_seconds = 0);
bool destroy_virtual_job_manager(int id, bool finish_queue);

bool add_job(int id, IJob *job, bool prepend = false, bool need_release = true);
// Moves every waiting job (not the running one) to the done list.
void reset_job_queue(int id, bool release_now);
int remove_jobs_by_tag(int id, unsigned tag, bool release_now);
bool is_job_manager_busy(int id);
bool is_job_running(int id, IJob *job);
bool is_job_done(int id, IJob *job);
intptr_t get_job_manager_thread_id(int id);
bool is_in_job();
bool is_exit_requested(int id);
void release_done_jobs();
void term(bool cancel_queued, int timeout_ms = 3000);
void set_current_cpujobs_thread_name(const char *name);

// The affinity a thread gets by default: off the main thread's processors once the module knows more than
// two cores; any processor otherwise.
uint64_t default_thread_affinity();
} // namespace cpujobs
