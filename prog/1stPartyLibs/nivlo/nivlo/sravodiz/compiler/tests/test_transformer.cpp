// The transformer: for every node kind, which operations the dispatch and the defaults reach and the order in
// which the children are transformed; results stored back in their slots with the slot's kind check; and a
// transformer that overrides nothing leaving parsed trees as they were.
#include <asttransform.h>
#include <debug/tmv_assertCapture.h>
#include <parseapi.h>
#include <sqstate.h>
#include <sqvm.h>
#include <testlib/testFiles.h>
#include <testlib/treeFixture.h>
#include <testlib/walkRows.h>
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>

using namespace sqtest;

namespace
{
// Records the chain of operations run for the root node, and only the roles of its children, which are
// handed back untouched and not walked further.
class ChainRecorder : public Transformer
{
public:
  // The root is recognised by its address alone, so the recorder must be given the very node on
  // which transform is then called.
  ChainRecorder(const NodeFactory &f, Node *root) : f(f), root(root) {}
  Names chain, children;
  // Sticky: once any operation has received a null node it stays true for the rest of the walk.
  bool sawNull = false;

// Each override splits on identity. For the root it logs its label and makes a qualified call to
// the default, whose onward virtual calls land in these overrides again and lengthen the chain; an
// unqualified call would recurse without end. For another node it logs the role and returns the
// node, so its slot is refilled with the same pointer and its own children are not reached.
#define SQ_RECORD(op, T, label)        \
  Node *op(T *n) override              \
  {                                    \
    sawNull = sawNull || n == nullptr; \
    if (n != root)                     \
    {                                  \
      children.push_back(f.roleOf(n)); \
      return n;                        \
    }                                  \
    chain.push_back(label);            \
    return Transformer::op(n);         \
  }
  // The labels are compared as text with the chains in the walk rows, so a label changed here must
  // change there too; statements, for instance, are logged as "Stmt".
  SQ_RECORD(transformNode, Node, "Node")
  SQ_RECORD(transformExpr, Expr, "Expr")
  SQ_RECORD(transformUnExpr, UnExpr, "UnExpr")
  SQ_RECORD(transformCodeBlockExpr, CodeBlockExpr, "CodeBlockExpr")
  SQ_RECORD(transformBinExpr, BinExpr, "BinExpr")
  SQ_RECORD(transformTerExpr, TerExpr, "TerExpr")
  SQ_RECORD(transformCallExpr, CallExpr, "CallExpr")
  SQ_RECORD(transformId, Id, "Id")
  SQ_RECORD(transformGetFieldExpr, GetFieldExpr, "GetFieldExpr")
  SQ_RECORD(transformSetFieldExpr, SetFieldExpr, "SetFieldExpr")
  SQ_RECORD(transformGetSlotExpr, GetSlotExpr, "GetSlotExpr")
  SQ_RECORD(transformSetSlotExpr, SetSlotExpr, "SetSlotExpr")
  SQ_RECORD(transformBaseExpr, BaseExpr, "BaseExpr")
  SQ_RECORD(transformRootTableAccessExpr, RootTableAccessExpr, "RootTableAccessExpr")
  SQ_RECORD(transformLiteralExpr, LiteralExpr, "LiteralExpr")
  SQ_RECORD(transformIncExpr, IncExpr, "IncExpr")
  SQ_RECORD(transformArrayExpr, ArrayExpr, "ArrayExpr")
  SQ_RECORD(transformTableExpr, TableExpr, "TableExpr")
  SQ_RECORD(transformClassExpr, ClassExpr, "ClassExpr")
  SQ_RECORD(transformFunctionExpr, FunctionExpr, "FunctionExpr")
  SQ_RECORD(transformCommaExpr, CommaExpr, "CommaExpr")
  SQ_RECORD(transformStmt, Statement, "Stmt")
  SQ_RECORD(transformBlock, Block, "Block")
  SQ_RECORD(transformIfStatement, IfStatement, "IfStatement")
  SQ_RECORD(transformLoopStatement, LoopStatement, "LoopStatement")
  SQ_RECORD(transformWhileStatement, WhileStatement, "WhileStatement")
  SQ_RECORD(transformDoWhileStatement, DoWhileStatement, "DoWhileStatement")
  SQ_RECORD(transformForStatement, ForStatement, "ForStatement")
  SQ_RECORD(transformForeachStatement, ForeachStatement, "ForeachStatement")
  SQ_RECORD(transformSwitchStatement, SwitchStatement, "SwitchStatement")
  SQ_RECORD(transformTryStatement, TryStatement, "TryStatement")
  SQ_RECORD(transformTerminateStatement, TerminateStatement, "TerminateStatement")
  SQ_RECORD(transformReturnStatement, ReturnStatement, "ReturnStatement")
  SQ_RECORD(transformYieldStatement, YieldStatement, "YieldStatement")
  SQ_RECORD(transformThrowStatement, ThrowStatement, "ThrowStatement")
  SQ_RECORD(transformJumpStatement, JumpStatement, "JumpStatement")
  SQ_RECORD(transformBreakStatement, BreakStatement, "BreakStatement")
  SQ_RECORD(transformContinueStatement, ContinueStatement, "ContinueStatement")
  SQ_RECORD(transformExprStatement, ExprStatement, "ExprStatement")
  SQ_RECORD(transformEmptyStatement, EmptyStatement, "EmptyStatement")
  SQ_RECORD(transformDecl, Decl, "Decl")
  SQ_RECORD(transformValueDecl, ValueDecl, "ValueDecl")
  SQ_RECORD(transformVarDecl, VarDecl, "VarDecl")
  SQ_RECORD(transformParamDecl, ParamDecl, "ParamDecl")
  SQ_RECORD(transformConstDecl, ConstDecl, "ConstDecl")
  SQ_RECORD(transformEnumDecl, EnumDecl, "EnumDecl")
  SQ_RECORD(transformDeclGroup, DeclGroup, "DeclGroup")
  SQ_RECORD(transformDestructuringDecl, DestructuringDecl, "DestructuringDecl")
#undef SQ_RECORD

private:
  // Held by reference, so the factory must outlive the recorder. It is the source of the role
  // names, which the nodes are looked up by.
  const NodeFactory &f;
  Node *root;
};

// Hands back `replacement` for the child of role `role` and every other child as it is.
class RoleReplacer : public Transformer
{
public:
  // The role is a text such as "arg0" or "case1.stmt", in the same form as roleOf gives it, and
  // picks out the single slot a test wants to change.
  RoleReplacer(const NodeFactory &f, std::string role, Node *replacement) :
    f(f), role(std::move(role)), replacement(replacement)
  {}
  // Only the most general operation is overridden, so the replacement depends on the defaults of
  // the specific kinds forwarding here. Nothing descends from here either: the base version is not
  // called, and grandchildren stay as they are.
  Node *transformNode(Node *n) override { return f.roleOf(n) == role ? replacement : n; }

private:
  const NodeFactory &f;
  std::string role;
  Node *replacement;
};

using TransformerTest = TreeTest;

// Each row supplies a builder, the expected chain of operations and the expected child roles, so a
// new node kind is covered by adding a row and, if it has an operation of its own, an SQ_RECORD
// line.
TEST_F(TransformerTest, EveryKindDispatchesForwardsAndTransformsItsChildrenInOrder)
{
  for (const WalkRow &row : walk_rows(Walker::Transformer))
  {
    Node *n = row.build(f);
    ChainRecorder rec(f, n);
    // The root must come back as the same pointer, since every child was handed back unchanged and
    // the defaults replace nothing by themselves.
    EXPECT_EQ(n->transform(static_cast<Transformer *>(&rec)), n) << row.what;
    EXPECT_EQ(rec.chain, row.chain) << row.what;
    EXPECT_EQ(rec.children, row.children) << row.what;
    // An optional child that is absent has to be skipped by the walk instead of being passed to an
    // operation as null.
    EXPECT_FALSE(rec.sawNull) << row.what;
  }
}

TEST_F(TransformerTest, MarkAndUnknownCodesAreReportedAndComeBackUntouched)
{
  // Three mark codes and two numeric codes that match no operation. The dispatch has to fall to
  // its assertion for all five.
  for (TreeOp op : {TO_STATEMENT_MARK, TO_EXPR_MARK, TO_DECLARATION_MARK, TreeOp(84), TreeOp(1000)})
  {
    Node *n = f.sample(op);
    ChainRecorder rec(f, n);
    // The capture keeps the failed assertion from ending the run, so transform can return and both
    // its result and the asserted text can be checked. A new one is made for each code, so last()
    // cannot show the text of an earlier round.
    AssertCapture capture;
    EXPECT_EQ(n->transform(static_cast<Transformer *>(&rec)), n) << op;
    EXPECT_EQ(capture.last(), "0 && \"Unknown tree type\"") << op;
    // Both lists stay empty: an unknown code reaches no operation at all, not even the general
    // transformNode.
    EXPECT_TRUE(rec.chain.empty() && rec.children.empty()) << op;
  }
}

TEST_F(TransformerTest, AReplacementTakesTheSlotOfTheNodeItReplaces)
{
  // Each case names a sample by its op, the role to replace, a maker for the new node and a reader
  // for the slot. The reader casts without a check, so its class must agree with the op of the
  // same case.
  struct Case
  {
    TreeOp op;
    const char *role;
    // A function and not a node, because the node is made by the fixture's factory inside the
    // loop, just before it is used.
    std::function<Node *(NodeFactory &)> replacement;
    // Reads the field directly, so the test sees what is stored in the tree and not merely what
    // the transformer returned.
    std::function<Node *(Node *)> slot;
  } cases[] = {
    {TO_BLOCK, "stmt1", [](NodeFactory &f) { return f.ret(); },
      [](Node *n) { return static_cast<Block *>(n)->_statements[1]; }},
    {TO_CALL, "arg0", [](NodeFactory &f) { return f.lit(5); },
      [](Node *n) { return static_cast<CallExpr *>(n)->_args[0]; }},
    {TO_SWITCH, "case1.stmt", [](NodeFactory &f) { return f.breakStmt(); },
      [](Node *n) { return static_cast<SwitchStatement *>(n)->_cases[1].stmt; }},
    {TO_TRY, "catch1.body", [](NodeFactory &f) { return f.var("x"); },
      [](Node *n) { return static_cast<TryStatement *>(n)->_catches[1].body; }},
    {TO_CLASS, "value0", [](NodeFactory &f) { return f.id("v"); },
      [](Node *n) { return static_cast<ClassExpr *>(n)->_members[0].value; }},
    {TO_FUNCTION, "param1", [](NodeFactory &f) { return f.param("q"); },
      [](Node *n) { return static_cast<FunctionExpr *>(n)->_parameters[1]; }},
    // The one slot without a check: a for loop's initializer takes any node.
    {TO_FOR, "init", [](NodeFactory &f) { return f.breakStmt(); },
      [](Node *n) { return static_cast<ForStatement *>(n)->_init; }},
  };
  for (const Case &c : cases)
  {
    Node *n = f.sample(c.op);
    Node *replacement = c.replacement(f);
    RoleReplacer t(f, c.role, replacement);
    // The walk starts at the children, because RoleReplacer's transformNode does not descend:
    // dispatching the root itself would end there and leave the slots untouched.
    n->transformChildren(&t);
    EXPECT_EQ(c.slot(n), replacement) << sq_tree_op_names[c.op] << " " << c.role;
  }

  // In a list the other elements keep their places and the length stays.
  Block *b = f.block({f.roleStmt("a"), f.roleStmt("b"), f.roleStmt("c")});
  // The neighbours are remembered before the walk, since every slot of the list is written again
  // during it. The list a, b, c must become a, r, c.
  Statement *first = b->_statements[0], *last = b->_statements[2];
  ReturnStatement *r = f.ret();
  RoleReplacer t(f, "b", r);
  b->transformChildren(&t);
  // A changed length stops the test here, before the elements are indexed.
  ASSERT_EQ(b->_statements.size(), 3u);
  EXPECT_EQ(b->_statements[0], first);
  EXPECT_EQ(b->_statements[1], r);
  EXPECT_EQ(b->_statements[2], last);
}

// A function carries facts derived from its body, namely the body's _isBody mark and its own end
// position. The walk must renew them even when the body comes back as the same pointer.
TEST_F(TransformerTest, AFunctionReinstallsItsBodyOnEveryWalk)
{
  Block *body = f.block({f.ret()});
  body->_loc = {2, 4, 5, 1};
  FunctionExpr *fn = f.function("g", {}, nullptr);
  // The body is put into the field directly, after the function was made with none, so the mark
  // and the end position checked below have to come from the walk.
  fn->_body = body;
  // The function's end is deliberately 9:9 while the body ends at 5:1. After the walk the end must
  // read 5:1, and the start line must still be 1, not the body's 2.
  fn->_loc = {1, 0, 9, 9};
  Transformer t;
  EXPECT_EQ(fn->transform(&t), fn);
  EXPECT_EQ(fn->_body, body);
  EXPECT_TRUE(body->_isBody);
  EXPECT_EQ(fn->lineEnd(), 5);
  EXPECT_EQ(fn->columnEnd(), 1);
  EXPECT_EQ(fn->lineStart(), 1);
}

using TransformerDeathTest = TransformerTest;

// A node of the wrong kind for its slot stops at the accessor's check, even with an assertion handler that
// lets execution go on.
TEST_F(TransformerDeathTest, AWrongKindForASlotIsFatal)
{
  // The slots are picked so that each kind of check appears: expression, statement or declaration,
  // any declaration, and one exact node code.
  struct Case
  {
    TreeOp op;
    const char *role;
    std::function<Node *(NodeFactory &)> wrong;
    // A regular expression matched against the error output of the dying process, which is why the
    // parentheses and bars of the condition are escaped.
    const char *cond;
  } cases[] = {
    {TO_IF, "cond", [](NodeFactory &f) { return f.empty(); }, "isExpression\\(\\)"},
    {TO_IF, "then", [](NodeFactory &f) { return f.id("x"); }, "isStatement\\(\\) \\|\\| isDeclaration\\(\\)"},
    {TO_BLOCK, "stmt0", [](NodeFactory &f) { return f.lit(1); }, "isStatement\\(\\) \\|\\| isDeclaration\\(\\)"},
    {TO_FUNCTION, "param0", [](NodeFactory &f) { return f.id("x"); }, "isDeclaration\\(\\)"},
    {TO_FUNCTION, "param1", [](NodeFactory &f) { return f.var("v"); }, "op\\(\\) == TO_PARAM"},
    {TO_FUNCTION, "param0.destructuring", [](NodeFactory &f) { return f.declGroup({}); }, "_op == TO_DESTRUCTURE"},
    {TO_FUNCTION, "body", [](NodeFactory &f) { return f.empty(); }, "op\\(\\) == TO_BLOCK"},
    {TO_FOREACH, "val", [](NodeFactory &f) { return f.param("p"); }, "op\\(\\) == TO_VAR"},
    {TO_DECL_GROUP, "decl1", [](NodeFactory &f) { return f.constDecl("c", f.lit(1)); }, "op\\(\\) == TO_VAR"},
    {TO_TRY, "catch0.id", [](NodeFactory &f) { return f.lit(1); }, "_op == TO_ID"},
    {TO_TRY, "catch0.type", [](NodeFactory &f) { return f.base(); }, "_op == TO_ID"},
    {TO_CODE_BLOCK_EXPR, "block", [](NodeFactory &f) { return f.empty(); }, "_block->op\\(\\) == TO_BLOCK"},
    {TO_SWITCH, "case0.val", [](NodeFactory &f) { return f.breakStmt(); }, "isExpression\\(\\)"},
  };
  for (const Case &c : cases)
  {
    // The sample and the wrong node are built before the death statement, so a failure while
    // building them cannot be taken for the expected death.
    Node *n = f.sample(c.op);
    Node *wrong = c.wrong(f);
    // The statement runs in a child process, so the half-changed tree and the capture disappear
    // with it. Setting the capture inside shows that these checks end the process even where a
    // plain assertion would be let through.
    EXPECT_DEATH(
      {
        AssertCapture capture;
        RoleReplacer t(f, c.role, wrong);
        n->transformChildren(&t);
      },
      std::string("compiler usage error: ") + c.cond)
      << sq_tree_op_names[c.op] << " " << c.role;
  }
}

// ---- parsed trees

void append_text(const char *text, void *user) { static_cast<std::string *>(user)->append(text); }

// The dump arrives in pieces through the callback, and the string's address travels as the user
// pointer, so the pieces are joined in order.
std::string dump_of(SQVM *v, SQCompilation::SqASTData *ast)
{
  std::string out;
  sq_dumpast(v, ast, true, &append_text, &out);
  return out;
}

// Works on real parser output instead of factory samples, and compares the trees by their text
// dump.
TEST(TransformerParsedTest, OverridingNothingLeavesEverySampleTreeAsItWas)
{
  const std::string dir = NIVLO_AST_GOLDEN_DIR;
  const std::vector<std::string> names = nut_files(dir);
  // Without this check an empty or wrong directory would leave the loop with nothing to do and the
  // test would pass.
  ASSERT_FALSE(names.empty()) << dir;
  SQVM *v = sq_open(1024);
  int parsed = 0;
  for (const std::string &n : names)
  {
    const std::string src = read_text(dir + "/" + n);
    SQCompilation::SqASTData *ast = sq_parsetoast(v, src.data(), SQInteger(src.size()), n.c_str(), SQFalse, SQFalse);
    if (!ast)
      continue; // the samples of syntax errors
    parsed++;
    // The tree is changed in place, so its former state has to be saved as text before the first
    // walk.
    const std::string before = dump_of(v, ast);
    Transformer t;
    // Two walks run on the same tree: first over the children directly, then through the root's
    // own dispatch. The single comparison afterwards covers both.
    ast->root->transformChildren(&t);
    EXPECT_EQ(ast->root->transform(&t), ast->root) << n;
    EXPECT_EQ(dump_of(v, ast), before) << n;
    // Each tree is released before the next one is parsed, and all of them before sq_close,
    // because the release needs the VM.
    sq_releaseASTData(v, ast);
  }
  // Skipped samples count for nothing, so this catches a run in which every file failed to parse.
  EXPECT_GT(parsed, 0);
  sq_close(v);
}
} // namespace
