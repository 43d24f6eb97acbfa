// The async runtime's own records: the per-family state with its queues, the queue entry, and the native
// state of a Future. Values the runtime keeps are pinned in the shared state's reference table (roots of the
// collector), except the trace and the names of a Future, which the class's mark hook marks.
#pragma once
#include "sqasync.h"
#include "sqobject.h"
#include "sqstate.h"
#include "sqvm.h"
#include <pthread.h>
#include <atomic>
#include <vector>

namespace sqasync
{
enum FutureState : SQInt32
{
  FUTURE_PENDING = 0,
  FUTURE_FULFILLED = 1,
  FUTURE_FAULTED = 2,
};

enum RecordKind : SQInt32
{
  RECORD_NATIVE = 0,
  RECORD_SCRIPT = 1,
};

// One queue entry; its three values are pinned while queued.
struct StepRecord
{
  SQInt32 recordKind = RECORD_NATIVE;
  SQInt32 resumeKind = RESUME_VALUE;
  PostedCallback callback = nullptr;
  void *userData = nullptr;
  tagSQObject task{};
  tagSQObject value{};
  tagSQObject extra{};
};

// A callback posted from another thread, before it joins the step queue.
struct PostedRecord
{
  PostedCallback callback;
  void *userData;
};

struct AsyncState;

struct FutureImpl
{
  explicit FutureImpl(SQAllocContextT *ctx) : waiters(ctx), allocCtx(ctx) {}

  SQInt32 state = FUTURE_PENDING;
  bool isAsync = false;
  bool observed = false;
  bool reported = false;
  bool markedHandled = false;
  tagSQObject value{};     // pinned
  tagSQObject generator{}; // pinned while the task is unfinished
  SQObjectPtr trace;
  sqvector<tagSQObject> waiters; // pinned task Futures, in the order they began waiting
  SQAllocContextT *allocCtx;
  SQObjectPtr sourceName, funcName, launchSourceName, launchFuncName;
  SQInt32 firstLine = 0;
  SQInt32 launchLine = 0;
  // The live list of the runtime, so that shutdown can let go of what every Future still pins.
  AsyncState *owner = nullptr;
  FutureImpl *prevLive = nullptr;
  FutureImpl *nextLive = nullptr;
};

struct AsyncState
{
  AsyncState(SQVM *root, SQAllocContextT *ctx)
    : vm(root), steps(ctx), postedLock(root->_sharedstate->_async_posted_lock), faulted(ctx)
  {
  }

  SQVM *vm;
  tagSQObject futureClass{}; // pinned
  sqvector<StepRecord> steps;
  // Lengths of steps and faulted for has_pending on other threads; written on the VM thread only.
  std::atomic<uint32_t> stepsLength{0};
  std::atomic<uint32_t> faultedLength{0};
  // The shared state's lock: it outlives the runtime, so a poster racing with shutdown never waits on freed
  // memory.
  pthread_mutex_t &postedLock;
  // Grown by any thread under postedLock: the standard allocator, never the VM's (its cache is not shared).
  std::vector<PostedRecord> posted;
  // The VM thread swaps `posted` into this one under the lock and appends it to `steps` after (both keep
  // their capacity from pump to pump).
  std::vector<PostedRecord> draining;
  bool shuttingDown = false;
  sqvector<tagSQObject> faulted; // pinned, in the order of faulting
  FutureImpl *live = nullptr;
};

inline SQSharedState *shared_of(AsyncState *st) { return st->vm->_sharedstate; }
// The bound runtime of v's family, or null.
inline AsyncState *state_of(SQVM *v) { return v->_sharedstate->_async_runtime; }
inline bool is_active(AsyncState *st) { return st && !st->shuttingDown; }

// Pins a value (only counted values need it) / lets the pin go; the handle is cleared before the release,
// which may free the memory that held it.
inline void pin(SQSharedState *ss, const tagSQObject &o)
{
  if (ISREFCOUNTED(sq_type(o)))
    ss->_refs_table.AddRef(o);
}
inline void unpin(SQSharedState *ss, tagSQObject &slot)
{
  const tagSQObject o = slot;
  slot = tagSQObject{};
  if (ISREFCOUNTED(sq_type(o)))
    ss->_refs_table.Release(o);
}
inline void set_pinned(SQSharedState *ss, tagSQObject &slot, const tagSQObject &value)
{
  pin(ss, value);
  unpin(ss, slot);
  slot = value;
}

// The type tag every Future class chain carries.
SQUserPointer future_type_tag();
// The native state when o is a Future (an instance of a class carrying the tag, with a native state).
FutureImpl *future_of(const tagSQObject &o);
// A new instance of the Future class with a fresh pending native state, without running the constructor;
// false when the instance cannot be made.
bool create_future_instance(SQVM *v, AsyncState *st, SQObjectPtr &out);
// Attaches a new pending native state and the release hook to an instance.
FutureImpl *attach_future_impl(SQVM *v, AsyncState *st, SQInstance *inst);
// Lets go of everything the native state pins and holds, and takes it off the live list. The record
// itself stays.
void detach_future_impl(FutureImpl *f);

// Builds the Future class with its methods; false when the class cannot be made.
bool build_future_class(SQVM *v, AsyncState *st);
// Compiles and runs the combinator script that adds Future.all and Future.race.
void install_combinators(SQVM *v, AsyncState *st);
extern const char *const kCombinatorSource;

// Queues a step for a task (dropped when unbound or shutting down).
void schedule_step(AsyncState *st, const tagSQObject &task, ResumeKind kind, const tagSQObject &value,
  const tagSQObject &extra);
// Runs one queued script step.
void run_step(SQVM *v, AsyncState *st, const StepRecord &rec);
// Settles a pending Future (the only place a Future leaves the pending state).
void settle_terminal(SQVM *v, AsyncState *st, const SQObjectPtr &future, const SQObjectPtr &value, bool fault);
// The checks of an outside resolve or reject, then the settle; 0, or -1 with the error raised.
SQRESULT external_settle(SQVM *v, const SQObjectPtr &future, const SQObjectPtr &value, bool fault,
  bool captureTrace);

// Judges the first `limit` faulted Futures: reports those nobody observed or acknowledged.
void sweep_unhandled_faults(SQVM *v, AsyncState *st, bool printOnly, uint32_t limit);
// The printed form of a Future's unhandled fault, through the error-print function.
void emit_printed_report(SQVM *v, FutureImpl *f);
// The frames a report shows: the fault's trace, the task's root and the place it was launched from.
SQObjectPtr build_report_trace(SQVM *v, FutureImpl *f);
} // namespace sqasync
