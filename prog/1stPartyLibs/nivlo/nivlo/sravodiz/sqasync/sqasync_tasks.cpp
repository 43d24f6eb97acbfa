// Tasks of async functions: making them, resuming them one step at a time, and settling Futures, with the
// spreading of a fault through a chain of waiting tasks.
#include "sqapi.h"
#include "sqarray.h"
#include "sqasync_impl.h"
#include "sqclosure.h"
#include "sqfuncproto.h"
#include "sqgenerator.h"
#include "sqtrace.h"
#include <vector>

namespace sqasync
{
namespace
{
// Every task of a failing chain gets its own copy of the trace plus its awaited frame: without a bound a
// chain of n tasks would hold n * n / 2 frames. Awaited frames past this length are left out.
constexpr SQInteger kMaxTraceFrames = 256;

// A waiting task that fails with the Future it waits for, without being resumed.
struct Propagation
{
  // A counted reference: settle_one drops the waiter's pin as soon as the entry is on the work
  // list.
  SQObjectPtr task;
  // This task's own copy, to which its awaited frame is added; null if the awaited Future had no
  // trace.
  SQObjectPtr trace;
};

// Compares identity, not content.
bool same_instance(const tagSQObject &a, const tagSQObject &b)
{
  return sq_type(a) == OT_INSTANCE && sq_type(b) == OT_INSTANCE && _instance(a) == _instance(b);
}

// The array is new but the frames in it are shared, so appending to the copy leaves the source
// alone. Anything but an array gives null.
SQObjectPtr copy_trace(SQSharedState *ss, const SQObjectPtr &trace)
{
  if (sq_type(trace) != OT_ARRAY)
    return SQObjectPtr();
  SQObjectPtr copy(SQArray::Create(ss, 0));
  _array(copy)->Extend(_array(trace));
  return copy;
}

// Its suspended frame has no try block open.
bool can_propagate_to(FutureImpl *w)
{
  // With a try block open the task has to be resumed by a throw, so that its catch can run.
  return w && w->isAsync && w->state == FUTURE_PENDING && sq_type(w->generator) == OT_GENERATOR &&
         _generator(w->generator)->_state == SQGenerator::eSuspended && _generator(w->generator)->_ci._etraps == 0;
}

// Settles one Future and hands the result to its waiters. A value, or a fault that a waiter may
// catch, becomes a queued step; a waiter that cannot catch the fault goes to `work` for
// settle_terminal. A Future no longer pending is left as it is, so the first settlement wins.
// `propagatedTrace` is set only for a task that fails without being resumed.
void settle_one(SQVM *v, AsyncState *st, const SQObjectPtr &future, const SQObjectPtr &input, bool fault,
  const SQObjectPtr *propagatedTrace, std::vector<Propagation> &work)
{
  FutureImpl *f = future_of(future);
  if (!f || f->state != FUTURE_PENDING)
    return;
  SQSharedState *ss = shared_of(st);
  SQObjectPtr value = input;
  // Holding itself as its value would make the Future a reference cycle, so this becomes a fault
  // with a text as its reason.
  if (same_instance(value, future))
  {
    value = SQObjectPtr(SQString::Create(ss, "future settled with itself", -1));
    fault = true;
  }
  f->state = fault ? FUTURE_FAULTED : FUTURE_FULFILLED;
  set_pinned(ss, f->value, value);
  if (fault)
  {
    // Keeps the Future alive until sweep_unhandled_faults has judged it, even if the script drops
    // it.
    pin(ss, future);
    st->faulted.push_back(future);
    st->faultedLength.store(st->faulted.size(), std::memory_order_relaxed);
  }
  if (propagatedTrace)
  {
    // A missing trace becomes an empty array, so that the awaited frame has a place to go.
    SQObjectPtr trace = sq_type(*propagatedTrace) == OT_ARRAY ? *propagatedTrace : SQObjectPtr(SQArray::Create(ss, 0));
    if (sq_type(f->generator) == OT_GENERATOR)
    {
      SQGenerator *gen = _generator(f->generator);
      // Must come before Kill(), as the frame is read from the suspended call info. A trace
      // already at 256 frames is passed on unchanged.
      if (_array(trace)->Size() < kMaxTraceFrames)
        sq_append_awaited_frame_to(v, _array(trace), gen->_ci, gen);
      gen->Kill();
    }
    f->trace = trace;
  }
  unpin(ss, f->generator);

  // The list is taken over together with its pins, and emptied in the Future before any waiter is
  // handled.
  sqvector<tagSQObject> waiters(ss->_alloc_ctx);
  for (const tagSQObject &w : f->waiters)
    waiters.push_back(w);
  f->waiters.resize(0);
  // Being waited for counts as handling the fault. In a chain only the last task, which has no
  // waiter, stays unobserved and gets reported.
  if (!waiters.empty())
    f->observed = true;
  // The loop below uses these copies and no longer touches f.
  const SQObjectPtr result(f->value);
  const SQObjectPtr trace(f->trace);
  for (tagSQObject &w : waiters)
  {
    if (!fault)
      schedule_step(st, w, RESUME_VALUE, result, tagSQObject{});
    else
    {
      // One copy for each waiter: two tasks awaiting the same Future would otherwise append their
      // frames to the same array.
      SQObjectPtr copy = copy_trace(ss, trace);
      if (can_propagate_to(future_of(w)))
        work.push_back({SQObjectPtr(w), copy});
      else
        schedule_step(st, w, RESUME_THROW, result, copy);
    }
    // The step or the work entry holds its own reference by now.
    unpin(ss, w);
  }
}

// Leaves a target as it was when the prototype has no string for it.
void take_line_info(SQObjectPtr &source, SQObjectPtr &name, const SQFunctionProto *p)
{
  if (sq_type(p->_sourcename) == OT_STRING)
    source = p->_sourcename;
  if (sq_type(p->_name) == OT_STRING)
    name = p->_name;
}
} // namespace

// If b waits for c and a waits for b, settling c with a fault puts b on the list, and settling b
// puts a there. All three are faulted when this returns, with no task resumed.
void settle_terminal(SQVM *v, AsyncState *st, const SQObjectPtr &future, const SQObjectPtr &value, bool fault)
{
  // A fault spreads through waiting tasks by this work list, never by recursion.
  std::vector<Propagation> work;
  settle_one(v, st, future, value, fault, nullptr, work);
  FutureImpl *f = future_of(future);
  // Read back from the Future, because settle_one replaces the value when a Future is settled with
  // itself.
  const SQObjectPtr error(f ? SQObjectPtr(f->value) : value);
  // By index, since settle_one appends to `work` during the loop.
  for (size_t i = 0; i < work.size(); i++)
  {
    // Moved out first: an append may reallocate the list, and settle_one still reads the trace
    // through a pointer.
    Propagation p = std::move(work[i]);
    settle_one(v, st, p.task, error, true, &p.trace, work);
  }
}

// Queues a resume for the pump. The record's three pins are dropped by release_record once the
// step has run or shutdown has discarded it.
void schedule_step(AsyncState *st, const tagSQObject &task, ResumeKind kind, const tagSQObject &value,
  const tagSQObject &extra)
{
  // Returns before anything is pinned, so a dropped step leaks nothing.
  if (!is_active(st))
    return;
  SQSharedState *ss = shared_of(st);
  StepRecord rec;
  rec.recordKind = RECORD_SCRIPT;
  rec.resumeKind = kind;
  rec.task = task;
  rec.value = value;
  rec.extra = extra;
  pin(ss, rec.task);
  pin(ss, rec.value);
  pin(ss, rec.extra);
  st->steps.push_back(rec);
  st->stepsLength.store(st->steps.size(), std::memory_order_relaxed);
}

// Runs a task up to its next await, its return or an escaping error. A record whose task has been
// settled in the meantime does nothing; the pump releases the record's pins either way.
void run_step(SQVM *v, AsyncState *st, const StepRecord &rec)
{
  const SQObjectPtr task(rec.task);
  FutureImpl *f = future_of(task);
  if (!f || !is_active(st) || f->state != FUTURE_PENDING || sq_type(f->generator) != OT_GENERATOR)
    return;
  // Holds the generator through the whole step, as settling the task drops the Future's own pin on
  // it.
  const SQObjectPtr genobj(f->generator);
  SQGenerator *gen = _generator(genobj);
  SQObjectPtr out;
  bool ok;
  if (rec.resumeKind == RESUME_THROW)
  {
    // The error raised at the await carries the awaited Future's trace on.
    if (sq_type(rec.extra) != OT_NULL)
      v->_lasterrortrace = rec.extra;
    ok = gen->RunStep(v, out, SQGenerator::RESUME_THROW, rec.value);
  }
  else
    ok = gen->RunStep(v, out, SQGenerator::RESUME_VALUE, rec.value);

  if (!ok)
  {
    // Error and trace are moved out of the VM, so neither the pump's caller nor the next task
    // finds them there.
    SQObjectPtr error = std::move(v->_lasterror);
    v->_lasterror.Null();
    if (sq_type(v->_lasterrortrace) != OT_NULL)
    {
      f->trace = std::move(v->_lasterrortrace);
      v->_lasterrortrace.Null();
    }
    settle_terminal(v, st, task, error, true);
    return;
  }
  // An error that the task caught itself may have left its trace here, which a later fault would
  // take for its own.
  v->_lasterrortrace.Null();
  if (gen->_state == SQGenerator::eDead)
  {
    settle_terminal(v, st, task, out, false);
    return;
  }
  // Suspended in an await of `out`; the task goes on in a later step in every case.
  FutureImpl *awaited = future_of(out);
  // Awaiting something that is not a Future gives that value back, but still only in a later step.
  if (!awaited)
    schedule_step(st, task, RESUME_VALUE, out, tagSQObject{});
  else
  {
    // Set even while the Future is pending, so a later fault of it is not reported as unhandled.
    awaited->observed = true;
    if (awaited->state == FUTURE_FULFILLED)
      schedule_step(st, task, RESUME_VALUE, awaited->value, tagSQObject{});
    else if (awaited->state == FUTURE_FAULTED)
      schedule_step(st, task, RESUME_THROW, awaited->value, awaited->trace);
    else
    {
      // Paired with the unpin in settle_one when the awaited Future settles.
      pin(shared_of(st), task);
      awaited->waiters.push_back(task);
    }
  }
}

// Settles a Future from outside its own code. Only bare Futures qualify, as a task's Future is
// settled by run_step or by a fault spreading to it. Settling one a second time succeeds and
// changes nothing.
SQRESULT external_settle(SQVM *v, const SQObjectPtr &future, const SQObjectPtr &value, bool fault, bool captureTrace)
{
  FutureImpl *f = future_of(future);
  AsyncState *st = state_of(v);
  if (!f || !st)
    return sq_throwerror(v, "sqasync: runtime not bound");
  if (f->isAsync)
    return sq_throwerror(v, fault ? "cannot reject the future returned by an async function"
                                  : "cannot resolve the future returned by an async function");
  if (f->state != FUTURE_PENDING)
    return SQ_OK;
  if (same_instance(value, future))
    return sq_throwerror(v, fault ? "cannot reject a future with itself" : "cannot resolve a future with itself");
  // Captured before settling, because the waiters get their copies of f->trace in there.
  if (fault && captureTrace)
    f->trace = sq_capture_error_trace(v);
  settle_terminal(v, st, future, value, fault);
  return SQ_OK;
}

// Turns the generator of a called async function into a task. Returns 0 with the Future in `out`,
// or -1 with an error raised.
SQInteger wrap_generator(SQVM *v, SQGenerator *gen, SQObjectPtr &out)
{
  AsyncState *st = state_of(v);
  if (!st)
  {
    v->Raise_Error("async function called but sqasync runtime is not bound");
    return -1;
  }
  SQObjectPtr future;
  if (st->shuttingDown || !create_future_instance(v, st, future))
  {
    v->Raise_Error("sqasync: cannot create task-future (runtime missing or shutting down)");
    return -1;
  }
  FutureImpl *f = future_of(future);
  f->isAsync = true;
  set_pinned(shared_of(st), f->generator, SQObjectPtr(gen));
  if (sq_type(gen->_closure) == OT_CLOSURE && _closure(gen->_closure)->_function)
  {
    const SQFunctionProto *p = _closure(gen->_closure)->_function;
    take_line_info(f->sourceName, f->funcName, p);
    f->firstLine = p->_lineinfos && p->_nlineinfos > 0 ? p->_lineinfos->baseLine() : 0;
  }
  // The caller's frame: where the task was launched from.
  if (v->ci && sq_type(v->ci->_closure) == OT_CLOSURE && _closure(v->ci->_closure)->_function)
  {
    const SQFunctionProto *p = _closure(v->ci->_closure)->_function;
    take_line_info(f->launchSourceName, f->launchFuncName, p);
    // The line is looked up from the caller's current instruction, so it is the line of the call
    // itself.
    if (p->_nlineinfos > 0 && v->ci->_ip)
      f->launchLine = p->GetLine(sq_frame_ip(*v->ci));
  }
  // The body does not start here: its first statement runs in a pump, after the steps already
  // queued.
  schedule_step(st, future, RESUME_START, tagSQObject{}, tagSQObject{});
  out = future;
  return 0;
}

SQRESULT future_create(HSRAVODIZVM v, HSQOBJECT *out)
{
  *out = tagSQObject{};
  AsyncState *st = state_of(v);
  if (!is_active(st))
    return sq_throwerror(v, "sqasync::future_create: runtime not bound");
  SQObjectPtr future;
  if (!create_future_instance(v, st, future))
    return sq_throwerror(v, "sqasync::future_create: cannot create Future");
  // `out` is a plain handle, so this pin is the caller's reference and the caller has to release
  // it.
  pin(shared_of(st), future);
  *out = future;
  return SQ_OK;
}

SQRESULT future_resolve(HSRAVODIZVM v, const HSQOBJECT *future, const HSQOBJECT *value)
{
  if (!future_of(*future))
    return sq_throwerror(v, "sqasync::future_resolve: handle is not a Future instance");
  return external_settle(v, SQObjectPtr(*future), SQObjectPtr(*value), false, false);
}

// Captures no trace. A task that fails by waiting for this Future starts from an empty trace and
// shows only its own awaited frame.
SQRESULT future_throw(HSRAVODIZVM v, const HSQOBJECT *future, const HSQOBJECT *value)
{
  if (!future_of(*future))
    return sq_throwerror(v, "sqasync::future_throw: handle is not a Future instance");
  return external_settle(v, SQObjectPtr(*future), SQObjectPtr(*value), true, false);
}
} // namespace sqasync
