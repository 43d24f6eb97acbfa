// The parser's state around a parse: compilation flags and the "default:" pair, spans of the nodes it
// builds, doc strings, string bytes, comments kept or not, and the memory it leaves.
#include <gtest/gtest.h>
#include <nivlo/sqmemtrace.h>
#include <sqstate.h>
#include <testlib/treeLine.h>

using namespace SQCompilation;
using sqtest::ParseHarness;

TEST(ParserFlags, DirectivesChangeTheWordFromTheirPositionOn)
{
  ParseHarness h("#allow-switch-statement\n#forbid-root-table\n#allow-auto-freeze");
  ASSERT_NE(h.parse(), nullptr);
  EXPECT_EQ(h.parser->compileFlags(), (0x14ull & ~0x10ull) | 0x1 | 0x1000);
  // Without "default:" nothing goes to the VM's word.
  EXPECT_EQ(h.parser->defaultFlagsChange().setFlags, 0u);
  EXPECT_EQ(h.parser->defaultFlagsChange().clearFlags, 0u);
  EXPECT_EQ(h.ss->_default_lang_features, 0x14u);
}

TEST(ParserFlags, DefaultDirectivesComposeIntoOnePair)
{
  ParseHarness h("#default:forbid-root-table\n#default:allow-delete-operator\n#default:allow-root-table\n"
                 "#default:strict");
  ASSERT_NE(h.parse(), nullptr);
  const DefaultFlagsChange &pair = h.parser->defaultFlagsChange();
  // The same as applying the four rows in order.
  uint64_t word = 0x14;
  word = (word | 0x1) & ~0ull;
  word = (word | 0) & ~0x4ull;
  word = (word | 0) & ~0x1ull;
  word = (word | 0x5) & ~0ull;
  EXPECT_EQ(pair.applyTo(0x14), word);
  EXPECT_EQ(pair.applyTo(0), 0x5u);
  // No pragma touches 0x400, the host's forbid-global-const-rewrite bit.
  EXPECT_EQ(pair.applyTo(0x414) & 0x400, 0x400u);
  // The parser never writes the VM's word itself.
  EXPECT_EQ(h.ss->_default_lang_features, 0x14u);
}

TEST(ParserFlags, FailedParseLeavesTheVmWordAlone)
{
  ParseHarness h("#default:allow-switch-statement\n#default:allow-delete-operator\nx = = 1", false, "f.nut", 0x414);
  EXPECT_EQ(h.parse(), nullptr);
  EXPECT_EQ(h.ss->_default_lang_features, 0x414u);
}

TEST(ParserFlags, HostDefaultsAreTheStartingWord)
{
  // A host default that forbids the root table and allows delete.
  EXPECT_EQ(sqtest::parse_line("::x", 0x1), "error: Access to root table is forbidden @1:0 w2");
  EXPECT_EQ(sqtest::parse_line("delete x", 0x0), "ROOT(EXPR_STMT(DELETE(ID x)))");
  EXPECT_EQ(sqtest::parse_line("clone x", 0x8), "error: end of statement expected (; or lf) @1:6 w1");
}

namespace
{
std::string span(const Node *n)
{
  const SourceSpan &s = n->sourceSpan();
  return std::to_string(s.beginLine) + ":" + std::to_string(s.beginColumn) + "-" + std::to_string(s.endLine) + ":" +
         std::to_string(s.endColumn);
}
} // namespace

TEST(ParserSpans, NodesSpanFromTheirFirstTokenToBehindTheirLast)
{
  ParseHarness h("local x = f(a, 1)\nlet y\n  = [1, 2]\nreturn\nz = a.b + c[1]");
  RootBlock *root = h.parse();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->_statements.size(), 4u);
  VarDecl *x = static_cast<VarDecl *>(root->_statements[0]);
  EXPECT_EQ(span(x), "1:0-1:17");
  EXPECT_EQ(span(x->_expr), "1:10-1:17");
  EXPECT_EQ(span(static_cast<CallExpr *>(x->_expr)->_args[1]), "1:15-1:16");
  VarDecl *y = static_cast<VarDecl *>(root->_statements[1]);
  EXPECT_EQ(span(y), "2:0-3:10");
  EXPECT_EQ(span(root->_statements[2]), "4:0-4:6");
  ExprStatement *z = static_cast<ExprStatement *>(root->_statements[3]);
  BinExpr *assign = static_cast<BinExpr *>(z->_expr);
  EXPECT_EQ(span(assign), "5:0-5:14");
  EXPECT_EQ(span(static_cast<BinExpr *>(assign->_rhs)->_lhs), "5:4-5:7");
  EXPECT_EQ(span(static_cast<BinExpr *>(assign->_rhs)->_rhs), "5:10-5:14");
  EXPECT_EQ(span(root), "1:0-5:14");
}

TEST(ParserSpans, PositionDirectiveRenumbersWhatFollows)
{
  ParseHarness h("a\n#pos:100:0\nb\n");
  RootBlock *root = h.parse();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->_statements.size(), 2u);
  EXPECT_EQ(span(root->_statements[1]), "101:0-101:1");
}

TEST(ParserStrings, LiteralsKeepEveryByte)
{
  ParseHarness h("x = \"a\\0b\\x00\"");
  RootBlock *root = h.parse();
  ASSERT_NE(root, nullptr);
  LiteralExpr *lit =
    static_cast<LiteralExpr *>(static_cast<BinExpr *>(static_cast<ExprStatement *>(root->_statements[0])->_expr)->_rhs);
  ASSERT_EQ(lit->_length, 4u);
  EXPECT_EQ(std::string(lit->s(), lit->_length), std::string("a\0b\0", 4));
}

TEST(ParserDocStrings, ModuleDocIsAcceptedAndNotKept)
{
  EXPECT_EQ(sqtest::parse_line("@@\"module doc\"\nx = 1"), "ROOT(EMPTY, EXPR_STMT(ASSIGN(ID x, INT 1)))");
  // A function's doc string from inside a nested block of its body.
  EXPECT_EQ(sqtest::parse_line("function f() {\n{\n@@\"d\"\n}\n}"),
    "ROOT(VAR(let f, FUNCTION(f doc \"d\", BLOCK(BLOCK(EMPTY)))))");
}

TEST(ParserComments, KeptCommentsDoNotChangeTheTree)
{
  const char *source = "// one\nx = 1 /* two */ + 2\n/* three\n */ y = 3";
  std::string plainTree, keptTree;
  {
    ParseHarness plain(source);
    RootBlock *root = plain.parse();
    ASSERT_NE(root, nullptr);
    plainTree = sqtest::tree_line(root);
  }
  {
    ParseHarness kept(source, true);
    RootBlock *root = kept.parse();
    ASSERT_NE(root, nullptr);
    keptTree = sqtest::tree_line(root);
    EXPECT_EQ(kept.comments->lineComment(1).size(), 1u);
  }
  EXPECT_EQ(plainTree, keptTree);
}

TEST(ParserComments, FileWideSuppressionSilencesLayoutWarnings)
{
  sqtest::DisabledFlagsGuard guard;
  ParseHarness h("// -file:egyptian-braces\nif (x)\n{}\nf(a -b)", true);
  ASSERT_NE(h.parse(), nullptr);
  ASSERT_EQ(h.warnings().size(), 1u);
  EXPECT_EQ(h.warnings()[0].substr(0, 4), "w272");
}

TEST(ParserMemory, TreeLivesInTheArenaAndNothingElseStays)
{
  // The harness checks that every VM block went back; the arena holds the tree until it is released.
  const uint32_t before = sqmemtrace::mem_cur_ptrs.load();
  {
    ParseHarness h("$\"{a}{b}{c}\"\nlocal t = {a = [1, 2, 3], function f() {}}");
    ASSERT_NE(h.parse(), nullptr);
    EXPECT_NE(h.arena->newestChunk(), nullptr);
  }
  {
    ParseHarness h("$\"{a}{b}{c\"");
    EXPECT_EQ(h.parse(), nullptr);
  }
  EXPECT_EQ(sqmemtrace::mem_cur_ptrs.load(), before);
}

TEST(ParserSpans, FarColumnsGiveSmallWindows)
{
  // A position directive may put the column far beyond the line; the report's window stays the line's size.
  ParseHarness h("#pos:1:2000000000 )");
  EXPECT_EQ(h.parse(), nullptr);
  ASSERT_EQ(h.error()->column, 2000000001);
  ASSERT_FALSE(h.recorder.errors.empty());
  EXPECT_LT(h.recorder.errors.back().window.size(), 100u);
}

TEST(ParserComments, RenumberedLinesBeyondTheStoreHaveNoComments)
{
  // The warning's line (101) is beyond the comment store, which counts physical lines.
  ParseHarness h("// c\n#pos:100:0\nif (x)\n{}", true);
  ASSERT_NE(h.parse(), nullptr);
  ASSERT_EQ(h.warnings().size(), 1u);
  EXPECT_EQ(h.warnings()[0].substr(0, 24), "w263 egyptian-braces @10");
}

TEST(ParserDirectivesInExpressions, OnlyPositionDirectivesMayStandInsideAnExpression)
{
  EXPECT_EQ(sqtest::parse_line("x = 1 + #strict\n2"), "error: expected 'expression' @1:8 w7");
  EXPECT_EQ(sqtest::parse_line("x = 1 + #pos:7:0\n2"), "ROOT(EXPR_STMT(ASSIGN(ID x, ADD(INT 1, INT 2))))");
  EXPECT_EQ(sqtest::parse_line("f(1,\n#strict\n2)"), "error: expected 'expression' @2:0 w7");
  EXPECT_EQ(sqtest::parse_line("x = 1 #strict"), "ROOT(EXPR_STMT(ASSIGN(ID x, INT 1)), DIRECTIVE(set 0x5, clear 0x0))");
}
