// The runtime's life and its queues: binding, the pump, posting from the VM thread and from others, and
// shutdown.
#include "sqapi.h"
#include "sqasync_impl.h"
#include "sqbaselib.h"
#include "sqclass.h"
#include "sqmem.h"
#include <debug/tmv_fatal.h>

namespace sqasync
{
namespace
{
void release_record(SQSharedState *ss, StepRecord &rec)
{
  unpin(ss, rec.task);
  unpin(ss, rec.value);
  unpin(ss, rec.extra);
}

// Appends the posted callbacks, in their order, to the step queue. VM thread; takes postedLock for the swap
// only; at shutdown it also closes the door for other threads in the same hold.
void move_posted(AsyncState *st, bool shuttingDown = false)
{
  pthread_mutex_lock(&st->postedLock);
  if (shuttingDown)
  {
    st->shuttingDown = true;
    shared_of(st)->_async_post_target = nullptr;
  }
  st->draining.swap(st->posted);
  pthread_mutex_unlock(&st->postedLock);
  if (st->draining.empty())
    return;
  const uint32_t needed = st->steps.size() + uint32_t(st->draining.size());
  if (needed > st->steps.capacity())
    st->steps.reserve(needed > 2 * st->steps.capacity() ? needed : 2 * st->steps.capacity());
  for (const PostedRecord &p : st->draining)
  {
    StepRecord rec;
    rec.callback = p.callback;
    rec.userData = p.userData;
    st->steps.push_back(rec);
  }
  st->draining.clear();
  st->stepsLength.store(st->steps.size(), std::memory_order_relaxed);
}

// The pump of this family is running (a callback pumping again would shift the queue under it).
thread_local const AsyncState *t_pumping = nullptr;
} // namespace

SQRESULT bind(HSRAVODIZVM v)
{
  SQSharedState *ss = v->_sharedstate;
  if (ss->_async_runtime)
  {
    G_ASSERT_TEXT(false, "[sqasync] bind() called twice");
    return sq_throwerror(v, "[sqasync] bind() called twice");
  }
  const SQInteger top = sq_gettop(v);
  SQVM *root = ss->RootVM() ? ss->RootVM() : v;
  AsyncState *st = sq_vm_new<AsyncState>(ss->_alloc_ctx, root, ss->_alloc_ctx);
  if (!build_future_class(v, st))
  {
    G_ASSERT_TEXT(false, "[sqasync] cannot build the Future class");
    sq_vm_delete(ss->_alloc_ctx, st);
    sq_settop(v, top);
    return sq_throwerror(v, "[sqasync] cannot build the Future class");
  }
  install_combinators(v, st);
  sq_settop(v, top);
  ss->_async_runtime = st;
  pthread_mutex_lock(&ss->_async_posted_lock);
  ss->_async_post_target = st;
  pthread_mutex_unlock(&ss->_async_posted_lock);
  return SQ_OK;
}

void install_combinators(SQVM *v, AsyncState *st)
{
  const SQInteger top = sq_gettop(v);
  // The combinators compile against the base library's globals and the class itself.
  sq_newtable(v);
  sq_registerbaselib(v);
  sq_pushstring(v, "Future", -1);
  sq_pushobj(v, st->futureClass);
  sq_newslot(v, -3, SQFalse);
  HSQOBJECT bindings;
  sq_getstackobj(v, -1, &bindings);
  if (SQ_FAILED(sq_compile(v, kCombinatorSource, SQInteger(strlen(kCombinatorSource)), "sqasync_combinators", SQTrue,
        &bindings)))
    G_ASSERT_TEXT(false, "[sqasync] combinator source failed to compile");
  else
  {
    sq_pushnull(v);
    if (SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue)))
      G_ASSERT_TEXT(false, "[sqasync] combinator install failed");
  }
  sq_settop(v, top);
}

void shutdown(SQSharedState *ss)
{
  AsyncState *st = ss->_async_runtime;
  if (!st)
    return;
  // From here on no other thread reaches the runtime.
  move_posted(st, true);

  SQVM *v = st->vm;
  // Native callbacks still run; tasks are not resumed any more.
  for (uint32_t i = 0; i < st->steps.size(); i++)
  {
    StepRecord rec = st->steps[i];
    st->steps[i] = StepRecord{};
    if (rec.recordKind == RECORD_NATIVE && rec.callback)
      rec.callback(rec.userData);
    release_record(ss, rec);
  }
  st->steps.resize(0);
  sweep_unhandled_faults(v, st, true, st->faulted.size());

  unpin(ss, st->futureClass);
  // What live Futures still pin goes now: their records are freed later by their instances.
  while (st->live)
    detach_future_impl(st->live);
  for (tagSQObject &f : st->faulted)
    unpin(ss, f);
  st->steps._releasedata();
  st->faulted._releasedata();
  ss->_async_runtime = nullptr;
  sq_vm_delete(ss->_alloc_ctx, st);
}

SQInteger pump(HSRAVODIZVM v, SQInteger maxSteps)
{
  AsyncState *st = state_of(v);
  if (!is_active(st) || t_pumping == st)
    return 0;
  const uint32_t faultedBefore = st->faulted.size();
  move_posted(st);

  SQSharedState *ss = shared_of(st);
  const AsyncState *outer = t_pumping;
  t_pumping = st;
  uint32_t ran = 0;
  while (SQInteger(ran) < maxSteps && ran < st->steps.size())
  {
    // The record leaves the queue before it runs: running may grow the queue.
    StepRecord rec = st->steps[ran];
    st->steps[ran] = StepRecord{};
    ran++;
    if (rec.recordKind == RECORD_NATIVE)
    {
      if (rec.callback)
        rec.callback(rec.userData);
    }
    else
      run_step(v, st, rec);
    release_record(ss, rec);
  }
  t_pumping = outer;
  const uint32_t left = st->steps.size() - ran;
  for (uint32_t i = 0; i < left; i++)
    st->steps[i] = st->steps[ran + i];
  st->steps.resize(left);
  st->stepsLength.store(left, std::memory_order_relaxed);
  sweep_unhandled_faults(v, st, false, faultedBefore);
  return SQInteger(ran);
}

bool has_pending(HSRAVODIZVM v)
{
  SQSharedState *ss = v->_sharedstate;
  pthread_mutex_lock(&ss->_async_posted_lock);
  const AsyncState *st = ss->_async_post_target;
  const bool pending = st && (st->stepsLength.load(std::memory_order_relaxed) ||
                               st->faultedLength.load(std::memory_order_relaxed) || !st->posted.empty());
  pthread_mutex_unlock(&ss->_async_posted_lock);
  return pending;
}

SQRESULT post_on_vm_thread(HSRAVODIZVM v, PostedCallback fn, void *data)
{
  AsyncState *st = state_of(v);
  if (!is_active(st) || !fn)
    return sq_throwerror(v, "sqasync: cannot post (runtime not bound or shutting down)");
  StepRecord rec;
  rec.callback = fn;
  rec.userData = data;
  st->steps.push_back(rec);
  st->stepsLength.store(st->steps.size(), std::memory_order_relaxed);
  return SQ_OK;
}

SQRESULT post_from_any_thread(HSRAVODIZVM v, PostedCallback fn, void *data)
{
  // Another thread may not write the VM's last error: a refusal is only the result.
  if (!fn)
    return SQ_ERROR;
  SQSharedState *ss = v->_sharedstate;
  SQRESULT r = SQ_ERROR;
  pthread_mutex_lock(&ss->_async_posted_lock);
  if (AsyncState *st = ss->_async_post_target)
    if (!st->shuttingDown)
    {
      st->posted.push_back({fn, data});
      r = SQ_OK;
    }
  pthread_mutex_unlock(&ss->_async_posted_lock);
  return r;
}

SQRESULT future_push_class(HSRAVODIZVM v)
{
  AsyncState *st = state_of(v);
  if (!st || sq_type(st->futureClass) != OT_CLASS)
    return sq_throwerror(v, "sqasync: bind() must be called before future_push_class()");
  sq_pushobj(v, st->futureClass);
  return SQ_OK;
}
} // namespace sqasync

SQInteger sqasync_register(HSRAVODIZVM v)
{
  if (SQ_FAILED(sqasync::future_push_class(v)))
    return SQ_ERROR;
  sq_pushstring(v, "Future", -1);
  sq_push(v, -2);
  sq_remove(v, -3);
  // Table, key, class.
  return sq_newslot(v, -3, SQFalse);
}
