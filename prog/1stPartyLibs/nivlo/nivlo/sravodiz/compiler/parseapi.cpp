/*
 * Parses source text into a syntax tree that outlives the parser, and reads that tree back as
 * import records or a text dump. ParseToAST allocates a record with its own arena, copies the
 * source name into it and runs the parser, releasing the record again on failure. The import
 * records borrow their strings and slots from the tree, so they must be used before
 * releaseASTData, while the array itself is freed through AstFreeImports with the same count.
 */
#include "parseapi.h"
#include <sqmem.h>
#include <sqstate.h>
#include <sqvm.h>
#include <string.h>

namespace SQCompilation
{
CompilerVm compiler_vm_of(SQVM *vm)
{
  CompilerVm cvm;
  cvm.sharedState = vm->_sharedstate;
  cvm.host = compiler_host_of(vm);
  return cvm;
}

RootBlock *parseASTImpl(Arena *astArena, const CompilerVm &vm, const char *source, size_t size,
  const char *sourceName, Comments *comments, bool raiseError, DefaultFlagsChange *defaults)
{
  SQAllocContextT *alloc = vm.sharedState->_alloc_ctx;
  Arena parserArena(alloc, "Parser");
  RootBlock *root;
  {
    // The inner block destroys the parser and its context before parserArena is released, because
    // the context works on that arena.
    SQCompilationContext ctx(vm.host, &parserArena, sourceName, source, size, comments, raiseError);
    SQParser parser(vm.sharedState, source, size, sourceName, astArena, ctx, comments);
    root = parser.parse();
    // A failed parse leaves *defaults untouched.
    if (root && defaults)
      *defaults = parser.defaultFlagsChange();
  }
  parserArena.release();
  return root;
}

SqASTData *allocateASTData(SQAllocContextT *alloc)
{
  // This is raw memory without a constructor call, so a field added to SqASTData must be set here
  // too.
  SqASTData *ast = static_cast<SqASTData *>(sq_vm_malloc(alloc, sizeof(SqASTData)));
  ast->astArena = sq_vm_new<Arena>(alloc, alloc, "AST");
  ast->root = nullptr;
  ast->sourceName[0] = 0;
  ast->comments = sq_vm_new<Comments>(alloc, alloc);
  ast->defaultFlags = DefaultFlagsChange();
  ast->untranslatedRoot = nullptr;
  return ast;
}

void releaseASTData(SQAllocContextT *alloc, SqASTData *ast)
{
  if (!ast)
    return;
  // The record goes last, since it holds the pointers to the other blocks. Both members are
  // expected to be set, as allocateASTData leaves them.
  sq_vm_delete(alloc, ast->comments);
  ast->astArena->release();
  sq_vm_delete(alloc, ast->astArena);
  sq_vm_free(alloc, ast, sizeof(SqASTData));
}

SqASTData *ParseToAST(const CompilerVm &vm, const char *source, size_t size, const char *sourceName,
  bool preserveComments, bool raiseError)
{
  SQAllocContextT *alloc = vm.sharedState->_alloc_ctx;
  SqASTData *ast = allocateASTData(alloc);
  if (sourceName)
  {
    strncpy(ast->sourceName, sourceName, sizeof(ast->sourceName) - 1);
    // strncpy writes no terminator when it cuts, so a 300-character name needs this zero after its
    // first 255 characters.
    ast->sourceName[sizeof(ast->sourceName) - 1] = 0;
  }
  // The record's copy of the name is passed on, so the parser does not depend on how long the
  // caller's string lives.
  ast->root = parseASTImpl(ast->astArena, vm, source, size, ast->sourceName,
    preserveComments ? ast->comments : nullptr, raiseError, &ast->defaultFlags);
  if (!ast->root)
  {
    releaseASTData(alloc, ast);
    return nullptr;
  }
  ast->untranslatedRoot = ast->root;
  return ast;
}

namespace
{
// The prologue rule of the parser: these statements keep it open, an import counts, anything else ends it.
bool keeps_prologue_open(TreeOp op)
{
  // This list has to match the one in SQParser::parse, or imports the parser accepted would be
  // missed here.
  return op == TO_EMPTY || op == TO_DIRECTIVE || op == TO_EXPR_STMT || op == TO_RETURN || op == TO_YIELD ||
         op == TO_THROW || op == TO_BREAK || op == TO_CONTINUE;
}

template <typename F>
void for_each_import(RootBlock *root, F &&f)
{
  for (Statement *s : root->_statements)
  {
    if (s->op() == TO_IMPORT)
      f(static_cast<ImportStmt *>(s));
    else if (!keeps_prologue_open(s->op()))
      return;
  }
}
} // namespace

bool AstGetImports(SQAllocContextT *alloc, SqASTData *ast, int32_t *numImports, tagSQModuleImport **imports)
{
  if (!ast || !ast->root || !numImports || !imports)
    return false;
  int32_t count = 0;
  for_each_import(ast->root, [&](ImportStmt *) { ++count; });
  // No imports is a success with a null array, which AstFreeImports accepts.
  if (count == 0)
  {
    *numImports = 0;
    *imports = nullptr;
    return true;
  }
  tagSQModuleImport *records =
    static_cast<tagSQModuleImport *>(sq_vm_malloc(alloc, sizeof(tagSQModuleImport) * size_t(count)));
  memset(static_cast<void *>(records), 0, sizeof(tagSQModuleImport) * size_t(count));
  int32_t i = 0;
  // The same walk counted the records above, so i cannot run past the array.
  for_each_import(ast->root, [&](ImportStmt *imp) {
    tagSQModuleImport &r = records[i++];
    r.name = imp->_moduleName;
    r.alias = imp->_moduleAlias;
    r.numSlots = int32_t(imp->_slots.size());
    r.slots = r.numSlots ? imp->_slots.data() : nullptr;
    r.line = imp->lineStart();
    r.column = imp->_nameColumn;
    r.aliasColumn = imp->_aliasColumn;
  });
  *numImports = count;
  *imports = records;
  return true;
}

void AstFreeImports(SQAllocContextT *alloc, int32_t numImports, tagSQModuleImport *imports)
{
  if (!imports || numImports <= 0)
    return;
  // The allocator is given the block's size, so numImports must be the count that AstGetImports
  // returned.
  sq_vm_free(alloc, imports, sizeof(tagSQModuleImport) * size_t(numImports));
}
} // namespace SQCompilation

void sq_dumpast(SQVM *, SQCompilation::SqASTData *ast, bool printLocations, SQCompilation::SQAstPrintFn print,
  void *user)
{
  if (!ast || !ast->root)
  {
    print("(null)", user);
    return;
  }
  SQCompilation::IndentedTreeRenderer renderer(print, user, printLocations);
  renderer.render(ast->root);
}
