#include "sqcompile.h"
#include "codegen.h"
#include "optimizations/closureHoisting.h"
#include "static_analyzer/analyzer.h"
#include <debug/tmv_fatal.h>
#include <sqapi.h>
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqstate.h>
#include <sqvm.h>

namespace SQCompilation
{
namespace
{
// Code generation over a parsed tree in a "Codegen" arena of its own, released before returning.
bool generateFromRoot(SQVM *vm, const CompilerVm &cvm, RootBlock *root, bool mayHoldInferences,
  const HSQOBJECT *bindings, const char *sourceName, const char *source, SQInteger size, const Comments *comments,
  SQObjectPtr &out, bool raiseError)
{
  bool result = false;
  Arena codegenArena(vm->_sharedstate->_alloc_ctx, "Codegen");
  {
    SQCompilationContext ctx(cvm.host, &codegenArena, sourceName, source, size_t(size), comments, raiseError);
    try
    {
      CodeGenVisitor codegen(&codegenArena, bindings, vm, sourceName, ctx);
      result = codegen.generate(root, out, mayHoldInferences);
    }
    catch (const CompilerError &)
    {
      // The bindings were neither null nor a table: reported, and the last error.
      result = false;
    }
  }
  codegenArena.release();
  return result;
}
} // namespace

bool Compile(SQVM *vm, const char *source, SQInteger size, const HSQOBJECT *bindings, const char *sourceName,
  SQObjectPtr &out, bool raiseError)
{
  const CompilerVm cvm = compiler_vm_of(vm);
  Arena astArena(vm->_sharedstate->_alloc_ctx, "AST");
  RootBlock *root = parseASTImpl(&astArena, cvm, source, size_t(size), sourceName, nullptr, raiseError, nullptr);
  bool result = false;
  if (root)
  {
    ClosureHoistingOpt hoisting(vm->_sharedstate, &astArena);
    hoisting.run(root);
    result = generateFromRoot(vm, cvm, root, false, bindings, sourceName, source, size, nullptr, out, raiseError);
  }
  astArena.release();
  return result;
}

bool TranslateASTToBytecode(SQVM *vm, SqASTData *ast, const HSQOBJECT *bindings, const char *source,
  SQInteger size, SQObjectPtr &out, bool raiseError)
{
  // A public door: a record that was never parsed is refused, not followed.
  G_ASSERT_TEXT(ast && ast->root, "ast && ast->root");
  if (!ast || !ast->root)
    return false;
  // Hoisting rewrites the kept tree for this code generation only: the analyzer and a later translation see
  // the tree as parsed.
  ClosureHoistingOpt hoisting(vm->_sharedstate, ast->astArena);
  hoisting.run(ast->root);
  const bool mayHoldInferences = ast->root != ast->untranslatedRoot;
  ast->untranslatedRoot = nullptr;
  const bool result = generateFromRoot(vm, compiler_vm_of(vm), ast->root, mayHoldInferences, bindings,
    ast->sourceName, source, size, ast->comments, out, raiseError);
  hoisting.undo();
  return result;
}

void AnalyzeCode(SQVM *vm, SqASTData *ast, const HSQOBJECT *bindings, const char *source, SQInteger size)
{
  G_ASSERT_TEXT(ast && ast->root, "ast && ast->root");
  if (!ast || !ast->root)
    return;
  Arena arena(vm->_sharedstate->_alloc_ctx, "Analyzer");
  {
    SQCompilationContext ctx(compiler_vm_of(vm).host, &arena, ast->sourceName, source, size_t(size), ast->comments,
      true);
    StaticAnalyzer(ctx).runAnalysis(ast->root, bindings);
  }
  arena.release();
}
} // namespace SQCompilation

SQRESULT sq_compile(HSRAVODIZVM v, const char *s, SQInteger size, const char *sourcename, SQBool raiseerror,
  const HSQOBJECT *bindings)
{
  SQObjectPtr proto;
  if (!SQCompilation::Compile(v, s, size, bindings, sourcename, proto, raiseerror != 0))
    return SQ_ERROR;
  sq_api_push_closure_of(v, proto);
  return SQ_OK;
}
