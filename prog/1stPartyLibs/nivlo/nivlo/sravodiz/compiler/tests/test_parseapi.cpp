// The parse-only API: kept trees, their source names, the import records of the prologue, the dump entry
// and the memory each leaves behind.
#include <gtest/gtest.h>
#include <nivlo/sqmemtrace.h>
#include <parseapi.h>
#include <sqmem.h>
#include <sqstate.h>
#include <sqvm.h>
#include <string>
#include <testlib/astText.h>
#include <testlib/diagRecorder.h>
#include <testlib/testFiles.h>

using namespace SQCompilation;

namespace
{
// Runs the parse-only entry points on a VM opened for each test and counts allocated blocks around
// them. The fixture takes one count before the VM opens and one after setup; its destructor
// compares both in reverse order, so a test that keeps a tree or an import list fails there. A
// test gets its tree from parse(), reads the record or the import array made from it, and hands
// both back before it ends. The ParserDump tests need no fixture and compare dump_source text with
// exact trees.
class ParserApi : public testing::Test
{
protected:
  ParserApi()
  {
    blocksBeforeVm = sqmemtrace::mem_cur_ptrs.load();
    v = sq_open(1024);
    ss = v->_sharedstate;
    alloc = ss->_alloc_ctx;
    recorder = new sqtest::DiagnosticsRecorder(v);
    vm.sharedState = ss;
    vm.host = recorder->host();
    // Taken once the recorder exists, so whatever it holds belongs to the baseline. The destructor
    // must therefore compare before it deletes the recorder.
    blocksAtStart = sqmemtrace::mem_cur_ptrs.load();
  }
  ~ParserApi() override
  {
    // A value still held as the last error would keep its blocks alive and break the count below.
    v->_lasterror.Null();
    EXPECT_EQ(sqmemtrace::mem_cur_ptrs.load(), blocksAtStart) << "VM blocks left behind";
    delete recorder;
    sq_close(v);
    EXPECT_EQ(sqmemtrace::mem_cur_ptrs.load(), blocksBeforeVm) << "the VM left blocks behind";
  }

  // Returns null on a failed parse, otherwise a tree the caller must pass to releaseASTData. The
  // source goes by length, the name as a C string that may be null.
  SqASTData *parse(const std::string &source, const char *name = "api.nut", bool comments = false)
  {
    return ParseToAST(vm, source.data(), source.size(), name, comments, true);
  }

  uint32_t blocksBeforeVm;
  SQVM *v = nullptr;
  SQAllocContextT *alloc = nullptr;
  sqtest::DiagnosticsRecorder *recorder;
  SQSharedState *ss;
  CompilerVm vm;
  uint32_t blocksAtStart;
};

void append(const char *text, void *user) { static_cast<std::string *>(user)->append(text); }
} // namespace

TEST_F(ParserApi, KeptTreeAndItsRelease)
{
  SqASTData *ast = parse("local x = 1\n// note\n", "api.nut", true);
  ASSERT_NE(ast, nullptr);
  ASSERT_NE(ast->root, nullptr);
  EXPECT_STREQ(ast->sourceName, "api.nut");
  // Lines count from 1 here: the note stands on the second line of the source.
  EXPECT_EQ(ast->comments->lineComment(2).size(), 1u);
  releaseASTData(alloc, ast);
  releaseASTData(alloc, nullptr);
}

TEST_F(ParserApi, FailedParseReleasesItsRecordAndSetsTheLastError)
{
  // There is no tree to release, so the destructor's block count shows whether the failed parse
  // freed its own record.
  EXPECT_EQ(parse("x = = 1"), nullptr);
  EXPECT_EQ(recorder->lastError(), "ERROR: expected 'expression'");
}

TEST_F(ParserApi, CommentsAreStoredOnlyWhenAskedFor)
{
  SqASTData *ast = parse("// one\nx = 1");
  ASSERT_NE(ast, nullptr);
  // The comment store exists even when nothing is kept; it just has no lines.
  ASSERT_NE(ast->comments, nullptr);
  EXPECT_EQ(ast->comments->lineCount(), 0u);
  releaseASTData(alloc, ast);
}

TEST_F(ParserApi, SourceNamesAreCutTo255Characters)
{
  struct Case
  {
    size_t length;
    size_t kept;
  };
  // The limit counts characters without the terminator: 255 fits whole, 256 loses one.
  for (Case c : {Case{0, 0}, Case{255, 255}, Case{256, 255}, Case{300, 255}})
  {
    const std::string name(c.length, 'n');
    SqASTData *ast = parse("local f = function() {}", name.c_str());
    ASSERT_NE(ast, nullptr);
    EXPECT_EQ(strlen(ast->sourceName), c.kept);
    // The tree names the record's copy.
    const FunctionExpr *fn = static_cast<const FunctionExpr *>(static_cast<VarDecl *>(ast->root->_statements[0])->_expr);
    // This compares pointers, not text: function nodes share the record's buffer, so their name is
    // valid only as long as the record.
    EXPECT_EQ(fn->_sourceName, ast->sourceName);
    releaseASTData(alloc, ast);
  }
  SqASTData *ast = parse("local f = function() {}", nullptr);
  ASSERT_NE(ast, nullptr);
  EXPECT_STREQ(ast->sourceName, "");
  releaseASTData(alloc, ast);
}

TEST_F(ParserApi, DefaultDirectivesTravelWithTheTree)
{
  SqASTData *ast = parse("#default:allow-switch-statement\n#default:forbid-root-table\n");
  ASSERT_NE(ast, nullptr);
  // Allowing switch clears 0x10 and forbidding the root table sets 0x1: 0x414 becomes 0x404, then
  // 0x405. The host's 0x400 stays.
  EXPECT_EQ(ast->defaultFlags.applyTo(0x414), 0x405u);
  // The change stays in the tree; the VM's own word is not written by the parse.
  EXPECT_EQ(ss->_default_lang_features, 0x14u);
  releaseASTData(alloc, ast);
}

TEST_F(ParserApi, ImportsOfThePrologue)
{
  SqASTData *ast = parse("#strict\n#allow-auto-freeze\nimport \"a\"\nimport \"b\" as bee\nfrom \"c\" import x as y, *\n"
                         "print(1)\nimport \"d\"\nlocal z = 1\n");
  ASSERT_NE(ast, nullptr);
  int32_t count = -1;
  tagSQModuleImport *imports = nullptr;
  ASSERT_TRUE(AstGetImports(alloc, ast, &count, &imports));
  ASSERT_EQ(count, 4);
  EXPECT_STREQ(imports[0].name, "a");
  EXPECT_EQ(imports[0].alias, nullptr);
  EXPECT_EQ(imports[0].numSlots, 0);
  EXPECT_EQ(imports[0].slots, nullptr);
  EXPECT_EQ(imports[0].line, 3);
  EXPECT_EQ(imports[0].column, 7);
  // Without an alias, aliasColumn repeats the column of the name. Columns count from 0, so the
  // quote after "import " is at 7.
  EXPECT_EQ(imports[0].aliasColumn, 7);
  EXPECT_STREQ(imports[1].alias, "bee");
  EXPECT_EQ(imports[1].column, 7);
  EXPECT_EQ(imports[1].aliasColumn, 14);
  EXPECT_STREQ(imports[2].name, "c");
  // The star counts as a slot of its own, next to x.
  ASSERT_EQ(imports[2].numSlots, 2);
  EXPECT_STREQ(imports[2].slots[0].name, "x");
  EXPECT_STREQ(imports[2].slots[0].alias, "y");
  EXPECT_EQ(imports[2].slots[0].line, 5);
  EXPECT_EQ(imports[2].slots[0].column, 16);
  EXPECT_STREQ(imports[2].slots[1].name, "*");
  // For the "from" form the column is that of the first slot, 16, not that of the module name at
  // 5.
  EXPECT_EQ(imports[2].column, 16);
  // After an expression statement the prologue is still open: the parser accepted it, so it is listed.
  EXPECT_STREQ(imports[3].name, "d");
  EXPECT_EQ(imports[3].line, 7);
  AstFreeImports(alloc, count, imports);
  releaseASTData(alloc, ast);
}

TEST_F(ParserApi, NoImportsGiveAnEmptyList)
{
  SqASTData *ast = parse("local x = 1\n");
  ASSERT_NE(ast, nullptr);
  int32_t count = -1;
  // Starts as a non-null pointer that is never followed, so the null check below proves that the
  // call wrote it.
  tagSQModuleImport *imports = reinterpret_cast<tagSQModuleImport *>(&count);
  ASSERT_TRUE(AstGetImports(alloc, ast, &count, &imports));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(imports, nullptr);
  AstFreeImports(alloc, count, imports);
  // A null array is accepted even with a count of 5, so the count alone must not lead to a read.
  AstFreeImports(alloc, 5, nullptr);
  releaseASTData(alloc, ast);
}

TEST_F(ParserApi, BadArgumentsLeaveTheOutputsAlone)
{
  SqASTData *ast = parse("import \"m\"");
  ASSERT_NE(ast, nullptr);
  int32_t count = 77;
  tagSQModuleImport *imports = reinterpret_cast<tagSQModuleImport *>(&count);
  tagSQModuleImport *const untouched = imports;
  EXPECT_FALSE(AstGetImports(alloc, nullptr, &count, &imports));
  EXPECT_FALSE(AstGetImports(alloc, ast, nullptr, &imports));
  EXPECT_FALSE(AstGetImports(alloc, ast, &count, nullptr));
  RootBlock *root = ast->root;
  // Takes the root away to get a record without a tree, then puts it back so that the release sees
  // the record as it was parsed.
  ast->root = nullptr;
  EXPECT_FALSE(AstGetImports(alloc, ast, &count, &imports));
  ast->root = root;
  EXPECT_EQ(count, 77);
  EXPECT_EQ(imports, untouched);
  releaseASTData(alloc, ast);
}

TEST_F(ParserApi, DumpOfNothingIsNull)
{
  std::string out;
  sq_dumpast(nullptr, nullptr, false, &append, &out);
  EXPECT_EQ(out, "(null)");
  // A record that no parse has filled dumps like no record at all.
  SqASTData *empty = allocateASTData(alloc);
  out.clear();
  sq_dumpast(nullptr, empty, true, &append, &out);
  EXPECT_EQ(out, "(null)");
  releaseASTData(alloc, empty);
}

TEST(ParserDump, CallExampleWithAndWithoutLocations)
{
  EXPECT_EQ(*sqtest::dump_source("f(1)", false, false),
    "Block isRoot = 1, isBody = 0\n"
    "  ExprStatement\n"
    "    CallExpr\n"
    "    |-Callee\n"
    "    |   Id 'f'\n"
    "    `-Arguments\n"
    "        Argument #1\n"
    "          LiteralExpr LK_INT 1\n");
  // Locations are line from 1 and column from 0, so the literal in f(1) is at 1:2. Labels such as
  // Callee and Arguments are not nodes and carry none.
  EXPECT_EQ(*sqtest::dump_source("f(1)", false, true),
    "Block isRoot = 1, isBody = 0  [1:0]\n"
    "  ExprStatement  [1:0]\n"
    "    CallExpr  [1:0]\n"
    "    |-Callee\n"
    "    |   Id 'f'  [1:0]\n"
    "    `-Arguments\n"
    "        Argument #1\n"
    "          LiteralExpr LK_INT 1  [1:2]\n");
}

TEST(ParserDump, SiblingsAndSingleChildren)
{
  // A child with a later sibling gets "|-", the last one "`-", and an only child just the indent.
  EXPECT_EQ(*sqtest::dump_source("a\nb", false, false),
    "Block isRoot = 1, isBody = 0\n|-ExprStatement\n|   Id 'a'\n`-ExprStatement\n    Id 'b'\n");
  // A function expression without a name is called after the last part of the path and its line:
  // d/x.nut gives (x.nut:1).
  EXPECT_EQ(*sqtest::dump_source("local f = function(...) {}", false, false, "d/x.nut"),
    "Block isRoot = 1, isBody = 0\n"
    "  VarDecl 'local', name = 'f', type = 'any'\n"
    "    Initializer\n"
    "      FunctionExpr name = '(x.nut:1)', pure = 0, nodiscard = 0, resultType = 'any'\n"
    "      |-Parameters count = 1\n"
    "      | |-Parameter #1 name = 'vargv', type = 'any'  (vararg)\n"
    "      | `-Vararg...\n"
    "      `-Body\n"
    "          Block isRoot = 0, isBody = 1\n");
}

TEST(ParserDump, FunctionsNestedToTheLimitOnASmallStack)
{
  // 23 is the deepest function nesting listed in depth_kinds of test_parserlimits.cpp, so the
  // dump's walk must also fit the small stack at that depth.
  std::string source = "x = ";
  for (int i = 0; i < 23; ++i)
    source += "function() { return ";
  source += "1";
  for (int i = 0; i < 23; ++i)
    source += " }";
  size_t length = 0;
  ASSERT_TRUE(sqtest::run_on_small_stack([&] {
    auto text = sqtest::dump_source(source, false, true);
    length = text ? text->size() : 0;
  }));
  EXPECT_GT(length, 0u);
}
