// The process-wide queue of script callback calls and the two callback holders. The lock only moves
// pointers: calls run, and call objects are destroyed, outside it and on the main thread.
#include "scriptCb.h"
#include <debug/tmv_fatal.h>
#include <debug/tmv_log.h>
#include <osApiWrappers/tmv_threads.h>
#include <mutex>

// Calls wait in one list, and objects that only the main thread may free wait in disposal; one
// lock guards both. push appends a call or puts it in place of queued ones with the same identity,
// and act runs them from the front. The flag active decides whether push accepts calls, vmOpen
// whether script references may still be released; shutdown and closeVm turn them off separately,
// reopen sets both. The holders rely on drop and queue to let go of a callback in the right order
// and on the right thread.
ScriptCbQueue cb_queue;

ScriptCbQueue::~ScriptCbQueue()
{
  std::vector<ScriptCbBase *> now;
  {
    std::lock_guard<ZvCriticalSection> g(lock);
    // At process exit the VM may long be closed: nothing here may release a script reference.
    for (const Queued &q : calls)
      now.push_back(q.cb);
    now.insert(now.end(), disposal.begin(), disposal.end());
    for (ScriptCbBase *cb : now)
      cb->abandonScriptRef();
    calls.clear();
    disposal.clear();
  }
  destroy(now);
}

void ScriptCbQueue::destroy(std::vector<ScriptCbBase *> &list)
{
  for (ScriptCbBase *cb : list)
    delete cb;
  list.clear();
}

// The caller holds the lock and destroys the list after releasing it, since destructors of calls
// may set events or take locks of their own.
void ScriptCbQueue::disposeLocked(ScriptCbBase *cb, std::vector<ScriptCbBase *> &now)
{
  if (!vmOpen)
  {
    cb->abandonScriptRef();
    now.push_back(cb);
  }
  else if (::is_main_thread())
    now.push_back(cb);
  else
    disposal.push_back(cb);
}

void ScriptCbQueue::push(ScriptCbBase *cb)
{
  G_ASSERT(cb);
  if (!cb)
    return;
  std::vector<ScriptCbBase *> now;
  {
    std::lock_guard<ZvCriticalSection> g(lock);
    if (!active)
    {
      logmessage(LOGLEVEL_DEBUG, "Attempt to post Sravodiz CB into inactive queue");
      // Wakes a waiting thread at once, even if the object itself must stay in disposal until the
      // main thread frees it.
      cb->refuse();
      disposeLocked(cb, now);
    }
    else
    {
      bool replaced = false;
      if (cb->replaceDuplicates)
        for (auto it = calls.begin(); it != calls.end();)
        {
          if (it->identity != cb->identity)
          {
            ++it;
            continue;
          }
          logmessage(LOGLEVEL_DEBUG, "Sravodiz CB duplicates eaten");
          disposeLocked(it->cb, now);
          if (!replaced)
          {
            // The new call takes the place of the first match and later matches are erased:
            // pushing A3 onto A1, B, A2 leaves A3, B.
            it++->cb = cb;
            replaced = true;
          }
          else
            it = calls.erase(it);
        }
      if (!replaced)
        calls.push_back({cb->identity, cb});
    }
  }
  destroy(now);
}

bool ScriptCbQueue::act()
{
  std::vector<ScriptCbBase *> now;
  ScriptCbBase *front = nullptr;
  {
    std::lock_guard<ZvCriticalSection> g(lock);
    now.swap(disposal);
    if (!calls.empty())
    {
      front = calls.front().cb;
      // Taken out before it runs, so a clear or drop made by the script cannot delete the running
      // call.
      calls.pop_front();
    }
  }
  destroy(now);
  if (!front)
    return false;
  front->callSravodiz(*front->getSqObject());
  delete front;
  std::lock_guard<ZvCriticalSection> g(lock);
  // Read again because the call may have queued more. With a single call queued, act runs it and
  // still returns false.
  return !calls.empty();
}

void ScriptCbQueue::clear()
{
  std::vector<ScriptCbBase *> now;
  {
    std::lock_guard<ZvCriticalSection> g(lock);
    for (const Queued &q : calls)
      disposeLocked(q.cb, now);
    calls.clear();
  }
  destroy(now);
}

void ScriptCbQueue::shutdown()
{
  clear();
  std::lock_guard<ZvCriticalSection> g(lock);
  active = false;
}

// The identity is read from obj, so it must still be alive here; the holders therefore drop first
// and release afterwards.
void ScriptCbQueue::drop(const Sqbind::Object *obj)
{
  std::vector<ScriptCbBase *> now;
  {
    std::lock_guard<ZvCriticalSection> g(lock);
    for (auto it = calls.begin(); it != calls.end();)
      if (it->cb->callbackEqual(obj))
      {
        logmessage(LOGLEVEL_DEBUG, "Sravodiz CB removed from queue due to its owner reset");
        now.push_back(it->cb);
        it = calls.erase(it);
      }
      else
        ++it;
  }
  destroy(now);
}

void ScriptCbQueue::closeVm()
{
  G_ASSERT(::is_main_thread());
  std::vector<ScriptCbBase *> now;
  {
    std::lock_guard<ZvCriticalSection> g(lock);
    now.swap(disposal);
    // The calls swapped out above are destroyed with their references really released, so the VM
    // must still be open when closeVm runs.
    vmOpen = false;
  }
  destroy(now);
}

void ScriptCbQueue::reopen()
{
  std::lock_guard<ZvCriticalSection> g(lock);
  active = true;
  vmOpen = true;
}

bool ScriptCbQueue::isActive() const
{
  std::lock_guard<ZvCriticalSection> g(lock);
  return active;
}

size_t ScriptCbQueue::size() const
{
  std::lock_guard<ZvCriticalSection> g(lock);
  return calls.size();
}

void SqMainHolder::reset()
{
  G_ASSERT(::is_main_thread());
  if (!object)
    return;
  cb_queue.drop(object.get());
  object.reset();
}

void SqMainHolder::reset(const Sqbind::Object &from, bool not_closure)
{
  G_ASSERT(::is_main_thread());
  G_ASSERT_TEXT(not_closure || from.GetType() == OT_CLOSURE, "not_closure || sq_isclosure(from.GetObject())");
  if (object)
    cb_queue.drop(object.get());
  // Setting the same closure again also discards its queued calls, as drop goes by identity.
  object = std::make_unique<Sqbind::Object>(from);
}

SqThreadHolder::~SqThreadHolder()
{
  // The new call takes the reference out of object, leaving this destructor nothing to release.
  // After take(), or on the main thread, no call is needed.
  if (object && !::is_main_thread())
    (new ScriptCbOwnerFree(object))->queue();
}
