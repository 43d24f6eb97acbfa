/*
 * Runs jobs on their own threads and owns them from add() until it deletes them. In a limited pool
 * a job without a free slot waits in a queue; a job that ends calls jobFinishing(), which moves it
 * to the finished list and starts the next one. Finished jobs are deleted later, by manage() on
 * the next add() or by clear(). One lock guards the slots, queue and finished list, and it must be
 * recursive because the methods take it again when they call each other.
 */
#include <zovix2/zv_thread.h>
#include <zovix2/zv_debug.h>
#include <algorithm>
#include <mutex>
#include <unistd.h>

using PoolLock = std::lock_guard<const ZvCriticalSection>;

// Zero or a negative n means no limit: slots starts empty and push() extends it.
ZvBetterThreadPool::ZvBetterThreadPool(int n) : limited(n > 0)
{
  if (limited)
    slots.assign(size_t(n), nullptr);
}

ZvBetterThreadPool::~ZvBetterThreadPool() { clear(); }

void ZvBetterThreadPool::add(ZvBetterThread *job)
{
  if (!job)
    return;
  PoolLock g(lock);
  if (clearing)
  {
    queue.push_back(job); // deleted unstarted when the clear ends
    return;
  }
  // Before the new job is placed, done jobs are removed and queued ones take the free slots, so
  // older jobs go first.
  manage();
  if (push(job))
    job->start();
}

bool ZvBetterThreadPool::push(ZvBetterThread *job)
{
  PoolLock g(lock);
  if (limited)
    job->finishHook = this;
  for (ZvBetterThread *&slot : slots)
    if (!slot)
    {
      slot = job;
      return true;
    }
  if (limited)
  {
    queue.push_back(job);
    return false;
  }
  slots.push_back(job);
  return true;
}

bool ZvBetterThreadPool::startInSlot(size_t i, ZvBetterThread *job)
{
  slots[i] = job;
  if (job->start())
    return true;
  if (job->check())
  {
    // Either its thread could not be created or it has already finished: either way the slot is free again.
    slots[i] = nullptr;
    finished.push_back(job);
  }
  return false;
}

void ZvBetterThreadPool::fillSlots()
{
  // The inner loop stays on a slot because a job that fails to start leaves it empty for the next
  // in the queue.
  for (size_t i = 0; i < slots.size(); i++)
    while (!slots[i] && !queue.empty() && !clearing)
    {
      ZvBetterThread *next = queue.front();
      queue.pop_front();
      startInSlot(i, next);
    }
}

void ZvBetterThreadPool::manage()
{
  PoolLock g(lock);
  for (size_t i = 0; i < finished.size();)
    if (finished[i]->check())
    {
      delete finished[i];
      finished.erase(finished.begin() + i);
    }
    else
      i++;
  for (ZvBetterThread *&slot : slots)
    if (slot && slot->check())
    {
      delete slot;
      slot = nullptr;
    }
  fillSlots();
}

// Runs on the job's own thread, so it must not delete the job: the destructor would wait for an
// event that this thread has yet to set.
void ZvBetterThreadPool::jobFinishing(ZvBetterThread *job)
{
  PoolLock g(lock);
  auto it = std::find(slots.begin(), slots.end(), job);
  if (it == slots.end())
    return;
  *it = nullptr;
  finished.push_back(job);
  fillSlots();
}

// Blocks until the running jobs are done, so a job must not call it on its own pool. While
// clearing is above zero, add() only queues and fillSlots() starts nothing.
void ZvBetterThreadPool::clear()
{
  {
    PoolLock g(lock);
    clearing++;
  }
  // The lock is not held while waiting: a finishing job must reach jobFinishing(), and a job may call
  // add() or owned() on its own pool meanwhile.
  for (;;)
  {
    {
      PoolLock g(lock);
      bool running = false;
      for (ZvBetterThread *job : slots)
        if (job)
          job->stopEvent.set();
      for (ZvBetterThread *job : slots)
        if (job && !job->check())
        {
          ZvDebug::out("Thread \"%s\" is still running", job->getName().c_str());
          running = true;
        }
      for (ZvBetterThread *job : finished)
        running = running || !job->check();
      if (!running)
      {
        for (ZvBetterThread *&job : slots)
        {
          delete job;
          job = nullptr;
        }
        for (ZvBetterThread *job : finished)
          delete job;
        finished.clear();
        for (ZvBetterThread *job : queue)
          delete job;
        queue.clear();
        clearing--;
        return;
      }
    }
    usleep(50 * 1000);
  }
}

bool ZvBetterThreadPool::owned(const ZvBetterThread *job) const
{
  if (!job)
    return false;
  PoolLock g(lock);
  // Compares pointers without following them, so the job may already have been deleted.
  return std::find(slots.begin(), slots.end(), job) != slots.end() ||
         std::find(queue.begin(), queue.end(), job) != queue.end() ||
         std::find(finished.begin(), finished.end(), job) != finished.end();
}

