#include <zovix2/zv_thread.h>
#include <zovix2/zv_debug.h>
#include <mutex>

ZvBetterThread::ZvBetterThread(const zv::string &n) : name(n) { doneEvent.set(); }

ZvBetterThread::~ZvBetterThread()
{
  if (!doneEvent.check())
    ZvDebug::out("Thread \"%s\" seems running at the moment of its destruction", name.c_str());
  stopEvent.set();
  doneEvent.wait(-1);
  joinLastRun();
}

void ZvBetterThread::joinLastRun()
{
  std::lock_guard<const ZvCriticalSection> g(runnerLock);
  if (!joinable)
    return;
  joinable = false;
  pthread_join(runner, nullptr);
}

bool ZvBetterThread::check() const { return doneEvent.check(); }

bool ZvBetterThread::wait(unsigned ms) const { return doneEvent.wait(int(ms)); }

bool ZvBetterThread::start()
{
  if (!check())
  {
    ZvDebug::out("Thread \"%s\" is already running", name.c_str());
    return false;
  }
  joinLastRun();
  stopEvent.reset();
  doneEvent.reset();
  failedStart = false;
  ZvDebug::out("Creating thread \"%s\"...", name.c_str());
  bool created;
  {
    std::lock_guard<const ZvCriticalSection> g(runnerLock);
    created = joinable = pthread_create(&runner, nullptr, &ZvBetterThread::threadProc, this) == 0;
  }
  if (!created)
  {
    ZvDebug::out("Couldn't start thread \"%s\"", name.c_str());
    failedStart = true;
    doneEvent.set();
    return false;
  }
  return !check();
}

void *ZvBetterThread::threadProc(void *arg)
{
  ZvBetterThread *job = static_cast<ZvBetterThread *>(arg);
  if (!job)
    return nullptr;
  job->thread = pthread_self();
  job->configureThreadPriority();
  ZvDebug::out("Thread \"%s\" started", job->name.c_str());
  job->action();
  ZvDebug::out("Thread \"%s\" done", job->name.c_str());
  // The pool hands the slot on before the job is marked done: until then the pool waits for it in clear().
  if (ZvBetterThreadPool *pool = job->finishHook)
    pool->jobFinishing(job);
  job->thread = 0;
  job->doneEvent.set(); // from here on the object belongs to its owner again and is not touched; it joins this thread
  return nullptr;
}
