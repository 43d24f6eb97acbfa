#include "sqcompile.h"
#include "codegen.h"
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqstate.h>
#include <sqvm.h>

namespace SQCompilation
{
bool Compile(SQVM *vm, const char *source, SQInteger size, const HSQOBJECT *bindings, const char *sourceName,
  SQObjectPtr &out, bool raiseError)
{
  const CompilerVm cvm = compiler_vm_of(vm);
  SQAllocContextT *alloc = vm->_sharedstate->_alloc_ctx;
  Arena astArena(alloc, "AST");
  RootBlock *root = parseASTImpl(&astArena, cvm, source, size_t(size), sourceName, nullptr, raiseError, nullptr);
  if (!root)
  {
    astArena.release();
    return false;
  }
  bool result = false;
  {
    Arena codegenArena(alloc, "Codegen");
    {
      SQCompilationContext ctx(cvm.host, &codegenArena, sourceName, source, size_t(size), nullptr, raiseError);
      try
      {
        CodeGenVisitor codegen(&codegenArena, bindings, vm, sourceName, ctx);
        result = codegen.generate(root, out);
      }
      catch (const CompilerError &)
      {
        // The bindings were neither null nor a table: reported, and the last error.
        result = false;
      }
    }
    codegenArena.release();
  }
  astArena.release();
  return result;
}
} // namespace SQCompilation

SQRESULT sq_compile(HSRAVODIZVM v, const char *s, SQInteger size, const char *sourcename, SQBool raiseerror,
  const HSQOBJECT *bindings)
{
  SQObjectPtr proto;
  if (!SQCompilation::Compile(v, s, size, bindings, sourcename, proto, raiseerror != 0))
    return SQ_ERROR;
  v->Push(SQObjectPtr(SQClosure::Create(v->_sharedstate, _funcproto(proto))));
  return SQ_OK;
}
