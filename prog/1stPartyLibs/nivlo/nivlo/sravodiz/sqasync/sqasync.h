// The async runtime of a VM family: tasks of async functions, the Future class, the step queue the host
// pumps, and callbacks posted from other threads. Everything runs on the VM's thread except
// post_from_any_thread and has_pending. Results are 0 for success and -1 for failure (the text becoming the
// VM's last error).
#pragma once
#include "sravodiz.h"

struct SQSharedState;
struct SQGenerator;
struct SQObjectPtr;

namespace sqasync
{
// How a queued script step resumes its task.
enum ResumeKind : SQInt32
{
  RESUME_START = 0,
  RESUME_VALUE = 1,
  RESUME_THROW = 2,
};

// A native callback run by the pump on the VM thread.
typedef void (*PostedCallback)(void *userData);

// Creates the runtime of v's family, the Future class and its combinators. A second call is a misuse
// (assertion, -1, the first binding kept).
SQRESULT bind(HSRAVODIZVM v);
// Runs the remaining native callbacks, drops suspended tasks, prints the unhandled faults and frees the
// runtime. Called while the shared state goes away; nothing when unbound.
void shutdown(SQSharedState *ss);
// Called by the VM when an async function is called: the fresh generator becomes a task whose Future is
// stored in out. The body starts at a later pump.
SQInteger wrap_generator(SQVM *v, SQGenerator *gen, SQObjectPtr &out);
// Runs up to maxSteps queued records; answers how many ran (0 when unbound or shutting down).
SQInteger pump(HSRAVODIZVM v, SQInteger maxSteps);
// Steps queued, faulted Futures waiting for their sweep, or posted callbacks waiting. Any thread.
bool has_pending(HSRAVODIZVM v);
// Queues fn(data) behind the steps queued so far. VM thread only.
SQRESULT post_on_vm_thread(HSRAVODIZVM v, PostedCallback fn, void *data);
// Queues fn(data) for the VM thread from any thread; callbacks of one thread run in their order. -1 once the
// runtime shuts down. Calling it after sq_close has returned is the caller's fault: v is gone then.
SQRESULT post_from_any_thread(HSRAVODIZVM v, PostedCallback fn, void *data);

// Pushes the Future class.
SQRESULT future_push_class(HSRAVODIZVM v);
// A new pending Future in out, pinned once in the VM's reference table (the caller releases that pin).
SQRESULT future_create(HSRAVODIZVM v, HSQOBJECT *out);
// Fulfils / faults a bare Future (no trace is captured); a settled one is left as it is.
SQRESULT future_resolve(HSRAVODIZVM v, const HSQOBJECT *future, const HSQOBJECT *value);
SQRESULT future_throw(HSRAVODIZVM v, const HSQOBJECT *future, const HSQOBJECT *value);
} // namespace sqasync

// The module "async": sets the slot Future of the table on top of the stack to the class.
SQInteger sqasync_register(HSRAVODIZVM v);
