// The VM's side of async functions: a fresh generator of an async function becomes a task future of the
// async runtime bound to the shared state.
#pragma once
#include "sqobject.h"

namespace sqasync
{
// Stores the future of gen in out; 0 or more on success, negative with the message in the VM's last error.
SQInteger wrap_generator(SQVM *v, SQGenerator *gen, SQObjectPtr &out);
} // namespace sqasync
