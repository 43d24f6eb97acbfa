// The parse-only face of the compiler: a source parsed into a kept syntax tree, the tree's leading imports
// as plain records, and the tree's text dump.
#pragma once
#include "astdump.h"
#include "parser.h"

struct SQSharedState;

namespace SQCompilation
{
// What the entry points need of the VM that asks: its shared state (allocation context, default
// compilation flags) and the compiler's road to its hooks and last error. The VM's API fills one from a VM.
struct CompilerVm
{
  SQSharedState *sharedState = nullptr;
  CompilerHost host;
};

// The entry points' view of a VM: its shared state and compiler_host_of(vm).
CompilerVm compiler_vm_of(SQVM *vm);

// A kept syntax tree. Owned by the caller from ParseToAST until releaseASTData.
struct SqASTData
{
  Arena *astArena;
  RootBlock *root;
  char sourceName[256]; // cut to 255 characters; empty when none was given
  Comments *comments;   // always present; filled only when comments were asked for
  // The source's "default:" directives, for the translation to apply to the VM's word once it succeeds.
  DefaultFlagsChange defaultFlags;
  // The root the parser made, while no translation has seen it; null after the first translation. A root
  // set by the caller is treated as translated before.
  RootBlock *untranslatedRoot;
};
} // namespace SQCompilation

struct tagSQModuleImport
{
  const char *name;
  const char *alias;
  int32_t numSlots;
  SQCompilation::SQModuleImportSlot *slots;
  int32_t line;
  int32_t column;
  int32_t aliasColumn;
};

namespace SQCompilation
{
// The shared parse step: a "Parser" arena and a context around one parser; the nodes go to astArena.
// Null on a syntax error (reported and stored as the VM's last error). The "default:" pair goes to
// *defaults when given.
RootBlock *parseASTImpl(Arena *astArena, const CompilerVm &vm, const char *source, size_t size,
  const char *sourceName, Comments *comments, bool raiseError, DefaultFlagsChange *defaults);

// An empty record with its "AST" arena and comment store, in blocks of the VM's allocator.
SqASTData *allocateASTData(SQAllocContextT *alloc);
// Frees the comment store, the arena (the whole tree with it) and the record; null is ignored.
void releaseASTData(SQAllocContextT *alloc, SqASTData *ast);

// The tree as parsed (no closure hoisting here: that pass belongs to code generation); null on a syntax
// error, the record then released already.
SqASTData *ParseToAST(const CompilerVm &vm, const char *source, size_t size, const char *sourceName,
  bool preserveComments, bool raiseError);
// The imports of the root block's prologue, in one array from the VM's allocator. False, the outputs
// untouched, for a null argument or a tree without root.
bool AstGetImports(SQAllocContextT *alloc, SqASTData *ast, int32_t *numImports, tagSQModuleImport **imports);
void AstFreeImports(SQAllocContextT *alloc, int32_t numImports, tagSQModuleImport *imports);
} // namespace SQCompilation

// Prints a kept tree through `print`; "(null)" for a null record or one without root. The VM is not used.
void sq_dumpast(SQVM *vm, SQCompilation::SqASTData *ast, bool printLocations, SQCompilation::SQAstPrintFn print,
  void *user);
