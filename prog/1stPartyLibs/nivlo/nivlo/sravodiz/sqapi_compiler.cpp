// The embedding API's doors to the compiler: the shared state's compiler switches and hooks, the process-wide
// diagnostic switches, parse-only trees, bytecode dumps and the reset of static memos.
#include "compiler/compilationcontext.h"
#include "compiler/parseapi.h"
#include "compiler/sqdump.h"
#include "compiler/sqcompile.h"
#include "compiler/sqfuncstate.h"
#include "compiler/static_analyzer/analyzer.h"
#include "sqapi.h"
#include "sqclosure.h"
#include "sqvm.h"

// Passes the embedder's requests on to the compiler, its static analyzer and the bytecode dumper,
// and turns their answers into SQBool and SQRESULT. A script can go through in stages: parsing
// yields a tree, which can be analyzed, searched for imports or translated into a closure left on
// the stack, and which is given back through sq_releaseASTData. Compiler options, language
// features and handlers live in the shared state, so they reach each VM that uses it. Warning
// switches and analyzer configuration are set without a VM.
#define SQ_FEATURE_FORBID_GLOBAL_CONST_REWRITE 0x400

SQCompilation::SqASTData *sq_parsetoast(HSRAVODIZVM v, const char *s, SQInteger size, const char *sourcename,
  SQBool preserveComments, SQBool raiseerror)
{
  // The length is cast to unsigned, so size must be the real length of the text; a negative value
  // doesn't mean "up to the terminator".
  return SQCompilation::ParseToAST(SQCompilation::compiler_vm_of(v), s, size_t(size), sourcename,
    preserveComments != 0, raiseerror != 0);
}

void sq_api_push_closure_of(HSRAVODIZVM v, const SQObjectPtr &proto)
{
  // _funcproto reads the object without checking its type, so proto must hold a function
  // prototype, as it does after a successful translation.
  sq_api_push(v, SQObjectPtr(SQClosure::Create(v->_sharedstate, _funcproto(proto))));
}

SQRESULT sq_translateasttobytecode(HSRAVODIZVM v, SQCompilation::SqASTData *ast, const HSQOBJECT *bindings,
  const char *s, SQInteger size, SQBool raiseerror)
{
  // This local keeps the new prototype alive until the closure made from it is on the stack.
  SQObjectPtr proto;
  // On failure no closure is pushed, so the caller must pop one only after SQ_OK.
  if (!SQCompilation::TranslateASTToBytecode(v, ast, bindings, s, size, proto, raiseerror != 0))
    return SQ_ERROR;
  sq_api_push_closure_of(v, proto);
  return SQ_OK;
}

void sq_analyzeast(HSRAVODIZVM v, SQCompilation::SqASTData *ast, const HSQOBJECT *bindings, const char *s,
  SQInteger size)
{
  SQCompilation::AnalyzeCode(v, ast, bindings, s, size);
}

void sq_checktrailingspaces(HSRAVODIZVM v, const char *sourcename, const char *code, SQInteger size)
{
  // A negative size is taken as empty text; a bare cast would turn it into a huge length.
  SQCompilation::StaticAnalyzer::checkTrailingWhitespaces(v, sourcename, code, size > 0 ? size_t(size) : 0);
}

void sq_resetanalyzerconfig() { SQCompilation::resetAnalyzerConfig(); }

SQBool sq_loadanalyzerconfig(const char *path) { return SQCompilation::loadAnalyzerConfigFile(path) ? SQTrue : SQFalse; }

SQBool sq_loadanalyzerconfigblk(const KeyValueFile &cfg)
{
  return SQCompilation::loadAnalyzerConfigFile(cfg) ? SQTrue : SQFalse;
}

void sq_checkglobalnames(HSRAVODIZVM v) { SQCompilation::StaticAnalyzer::reportGlobalNamesWarnings(v); }

void sq_mergeglobalnames(const HSQOBJECT *bindings) { SQCompilation::StaticAnalyzer::mergeKnownBindings(bindings); }

SQCompilation::SqASTData *sq_allocateASTData(HSRAVODIZVM v)
{
  // The tree comes from the shared state's allocation context, so it must be released through a VM
  // with the same shared state.
  return SQCompilation::allocateASTData(v->_sharedstate->_alloc_ctx);
}

void sq_releaseASTData(HSRAVODIZVM v, SQCompilation::SqASTData *ast)
{
  SQCompilation::releaseASTData(v->_sharedstate->_alloc_ctx, ast);
}

SQRESULT sq_getimports(HSRAVODIZVM v, SQCompilation::SqASTData *ast, SQInteger *num, tagSQModuleImport **imports)
{
  // Only num is checked here. It is written on success alone, so after SQ_ERROR the caller's count
  // still has its old value.
  if (!num)
    return SQ_ERROR;
  int32_t count = 0;
  if (!SQCompilation::AstGetImports(v->_sharedstate->_alloc_ctx, ast, &count, imports))
    return SQ_ERROR;
  *num = count;
  return SQ_OK;
}

void sq_freeimports(HSRAVODIZVM v, SQInteger num, tagSQModuleImport *imports)
{
  // The array is freed by count, so the caller passes back the number it got from sq_getimports. A
  // count outside 1 to INT32_MAX frees nothing, which keeps the narrowing below exact.
  if (num <= 0 || num > INT32_MAX)
    return;
  SQCompilation::AstFreeImports(v->_sharedstate->_alloc_ctx, int32_t(num), imports);
}

void sq_dumpbytecode(HSRAVODIZVM, HSQOBJECT obj, SQPRINTTEXTFUNC printer, SQUserPointer user, int instruction_index)
{
  DumpValue(printer, user, obj, instruction_index);
}

void sq_reset_static_memos(HSRAVODIZVM v, HSQOBJECT func) { ResetStaticMemos(func, v->_sharedstate); }

void sq_setcompilationoption(HSRAVODIZVM v, SQUnsignedInteger option, SQBool on)
{
  SQUnsignedInteger &options = v->_sharedstate->_compilation_options;
  // option is a mask and may carry several bits; the others keep their state. With options 5,
  // switching 4 off leaves 1.
  options = on ? (options | option) : (options & ~option);
}

SQBool sq_checkcompilationoption(HSRAVODIZVM v, SQUnsignedInteger option)
{
  // One shared bit is enough: with options 1, asking for mask 3 gives SQTrue.
  return (v->_sharedstate->_compilation_options & option) != 0 ? SQTrue : SQFalse;
}

void sq_forbidglobalconstrewrite(HSRAVODIZVM v, SQBool on)
{
  SQUnsignedInteger &features = v->_sharedstate->_default_lang_features;
  // Only this feature's bit changes; the complement is taken at the full width of the flags word,
  // so the other default features stay as they were.
  features = on ? (features | SQ_FEATURE_FORBID_GLOBAL_CONST_REWRITE)
                : (features & ~SQUnsignedInteger(SQ_FEATURE_FORBID_GLOBAL_CONST_REWRITE));
}

void sq_lineinfo_in_expressions(HSRAVODIZVM v, SQBool on) { v->_sharedstate->_lineInfoInExpressions = on ? 1 : 0; }

void sq_notifyallexceptions(HSRAVODIZVM v, SQBool on) { v->_sharedstate->_notifyallexceptions = on ? 1 : 0; }

void sq_setcompilererrorhandler(HSRAVODIZVM v, SQCOMPILERERROR handler)
{
  v->_sharedstate->_compilererrorhandler = handler;
}

SQCOMPILERERROR sq_getcompilererrorhandler(HSRAVODIZVM v) { return v->_sharedstate->_compilererrorhandler; }

void sq_setcompilerdiaghandler(HSRAVODIZVM v, SQ_COMPILER_DIAG_CB handler)
{
  v->_sharedstate->_compilerdiaghandler = handler;
}

SQBool sq_setdiagnosticstatebyname(const char *name, SQBool on)
{
  if (!name)
    return SQFalse;
  return SQCompilation::SQCompilationContext::enableWarning(name, on != 0) ? SQTrue : SQFalse;
}

SQBool sq_setdiagnosticstatebyid(int id, SQBool on)
{
  return SQCompilation::SQCompilationContext::enableWarning(id, on != 0) ? SQTrue : SQFalse;
}

void sq_enablesyntaxwarnings(SQBool on) { SQCompilation::SQCompilationContext::switchSyntaxWarningsState(on != 0); }

void sq_printwarningslist(FILE *stream) { SQCompilation::SQCompilationContext::printAllWarnings(stream); }
