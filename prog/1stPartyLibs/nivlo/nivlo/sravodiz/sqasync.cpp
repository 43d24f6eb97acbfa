#include "sqasync.h"
#include "sqvm.h"

namespace sqasync
{
SQInteger wrap_generator(SQVM *v, SQGenerator *, SQObjectPtr &)
{
  // A runtime binds itself to the shared state; without one no future can be made.
  if (!v->_sharedstate->_async_runtime)
    v->Raise_Error("async function called but sqasync runtime is not bound");
  else
    v->Raise_Error("sqasync: cannot create task-future (runtime missing or shutting down)");
  return -1;
}
} // namespace sqasync
