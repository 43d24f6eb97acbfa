// The compiler's seam filled from a real VM.
#include "sqcompilerhost.h"
#include <sqstate.h>
#include <sqstring.h>
#include <sqvm.h>

namespace SQCompilation
{
namespace
{
void set_vm_last_error(SQVM *vm, const char *text, size_t length)
{
  vm->_lasterror = SQObjectPtr(vm->_sharedstate, text, SQInteger(length));
}
} // namespace

// Both handlers are copied as they stand at the call, so one installed on the VM later is seen
// only by a host built after that.
CompilerHost compiler_host_of(SQVM *vm)
{
  CompilerHost host;
  host.vm = vm;
  host.allocContext = vm->_sharedstate->_alloc_ctx;
  host.errorHandler = vm->_sharedstate->_compilererrorhandler;
  host.diagHandler = vm->_sharedstate->_compilerdiaghandler;
  host.setLastError = &set_vm_last_error;
  return host;
}
} // namespace SQCompilation
