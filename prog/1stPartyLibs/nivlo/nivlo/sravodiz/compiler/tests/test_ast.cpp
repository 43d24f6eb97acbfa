// Tree codes, node queries, checked casts and the tree's own operations.
#include <testlib/treeFixture.h>
#include <debug/tmv_assertCapture.h>
#include <gtest/gtest.h>
#include <functional>
#include <string.h>

using namespace sqtest;

namespace
{
using AstTest = TreeTest;

// Pins the numeric codes as well as the spellings: the name table is indexed by code and the kind
// queries follow code ranges, so a code inserted in the middle shifts those after it and shows up
// here.
TEST(TreeOps, NamesAndOperatorSpellings)
{
  EXPECT_STREQ(sq_tree_op_names[TO_BLOCK], "BLOCK");
  EXPECT_STREQ(sq_tree_op_names[TO_3CMP], "3CMP");
  EXPECT_STREQ(sq_tree_op_names[TO_ROOT_TABLE_ACCESS], "ROOT_TABLE_ACCESS");
  EXPECT_STREQ(sq_tree_op_names[TO_DECLARATION_MARK], "DECLARATION_MARK");
  EXPECT_EQ(TREE_OP_COUNT, 84);
  EXPECT_EQ(TO_STATEMENT_MARK, 17u);
  EXPECT_EQ(TO_EXPR_MARK, 76u);
  EXPECT_EQ(TO_ENUM, 82u);

  // A null text means there is no symbol to print: operators written as words, such as in and
  // typeof, nodes that are not operators, and a code outside the enum, for which treeopStr must
  // still answer null.
  struct Case
  {
    TreeOp op;
    const char *text;
  } cases[] = {{TO_NULLC, "??"}, {TO_ASSIGN, "="}, {TO_3CMP, "<=>"}, {TO_IN, nullptr}, {TO_INSTANCEOF, nullptr},
    {TO_USHR, ">>>"}, {TO_ADD, "+"}, {TO_SUB, "-"}, {TO_NEWSLOT, "<-"}, {TO_MODEQ, "%="}, {TO_NOT, "!"},
    {TO_BNOT, "~"}, {TO_NEG, "-"}, {TO_TYPEOF, nullptr}, {TO_CALL, nullptr}, {TO_ID, nullptr},
    {TO_BLOCK, nullptr}, {TreeOp(200), nullptr}};
  for (const Case &c : cases)
  {
    const char *got = treeopStr(c.op);
    if (c.text)
    {
      EXPECT_STREQ(got, c.text) << int(c.op);
    }
    else
    {
      EXPECT_EQ(got, nullptr) << int(c.op);
    }
  }
}

TEST_F(AstTest, KindQueriesFollowTheCodeRanges)
{
  // Runs past the last code, 83, to show that values outside the enum belong to no kind. The marks
  // 17, 76 and 83 belong to none either, as they only close the ranges.
  for (int op = 0; op < 90; op++)
  {
    Node *n = f.sample(TreeOp(op));
    EXPECT_EQ(n->op(), TreeOp(op));
    EXPECT_EQ(n->isStatement(), op <= 16) << op;
    EXPECT_EQ(n->isExpression(), op >= 18 && op <= 75) << op;
    EXPECT_EQ(n->isDeclaration(), op >= 77 && op <= 82) << op;
    if (n->isExpression())
    {
      EXPECT_EQ(n->asExpression()->isAccessExpr(), op >= 70 && op <= 73) << op;
    }
  }
}

// A mask with all 32 bits set excludes no type and is the starting value for expressions,
// variables and function results; -1 marks a position not set yet.
TEST_F(AstTest, FreshNodesCarryAnyTypeAndNoSpan)
{
  Id *id = f.id("x");
  EXPECT_FALSE(id->_typeMaskInferred);
  EXPECT_EQ(id->_inferredTypeMask, 0xFFFFFFFFu);
  EXPECT_EQ(f.var("v")->_typeMask, 0xFFFFFFFFu);
  EXPECT_EQ(f.function("g", {}, nullptr)->_resultTypeMask, 0xFFFFFFFFu);
  EXPECT_EQ(id->lineStart(), -1);
  EXPECT_EQ(id->columnEnd(), -1);
  EXPECT_STREQ(id->name(), "x");
}

TEST_F(AstTest, LiteralsKeepTheirKindAndAFloatZeroesTheRestOfTheSlot)
{
  LiteralExpr *fl = f.litFloat(1.5f);
  EXPECT_EQ(fl->kind(), LK_FLOAT);
  EXPECT_EQ(fl->f(), 1.5f);
  // raw() covers the whole 64-bit slot although a float fills only four bytes. With the rest zero,
  // 1.5f gives 0x3FC00000 every time, so equal literals can be compared by raw().
  uint32_t bits;
  memcpy(&bits, &fl->_value.f, 4);
  EXPECT_EQ(fl->raw(), uint64_t(bits));
  EXPECT_EQ(f.litFloat(1.5f)->raw(), fl->raw());
  EXPECT_EQ(f.litBool(true)->raw(), 1u);
  EXPECT_TRUE(f.litBool(true)->b());
  EXPECT_EQ(f.lit(-3)->i(), -3);
  EXPECT_STREQ(f.litStr("txt")->s(), "txt");
  EXPECT_TRUE(f.litNull()->isNull());
  EXPECT_EQ(f.litNull()->raw(), 0u);
}

TEST_F(AstTest, SetBodyEndsTheFunctionWhereItsBodyEnds)
{
  FunctionExpr *fn = f.function("g", {}, nullptr);
  fn->_loc = {3, 0, 3, 14};
  Block *body = f.block({});
  body->_loc = {3, 12, 9, 1};
  fn->setBody(body);
  EXPECT_EQ(fn->_body, body);
  EXPECT_TRUE(body->_isBody);
  EXPECT_EQ(fn->lineStart(), 3);
  EXPECT_EQ(fn->lineEnd(), 9);
  EXPECT_EQ(fn->columnEnd(), 1);
}

TEST_F(AstTest, FindConstructorLooksAtFunctionNamesNotKeys)
{
  FunctionExpr *lambda = f.function("lambda_5", {}, f.block({}));
  FunctionExpr *ctor = f.function("constructor", {}, f.block({}));
  // The key says constructor but the function is named lambda_5, so nothing is found; the next
  // class has it the other way round, and its function is found under the key other.
  ClassExpr *byField = f.classExpr(nullptr, nullptr, {{f.litStr("constructor"), lambda}, {f.litStr("x"), f.lit(1)}});
  EXPECT_EQ(byField->findConstructor(), nullptr);
  ClassExpr *anyKey = f.classExpr(nullptr, nullptr, {{f.litStr("x"), f.lit(1)}, {f.litStr("other"), ctor}});
  EXPECT_EQ(anyKey->findConstructor(), ctor);
  // A function without a name must be passed over, not compared as text.
  FunctionExpr *unnamed = f.function(nullptr, {}, f.block({}));
  EXPECT_EQ(f.classExpr(nullptr, nullptr, {{f.litStr("constructor"), unnamed}})->findConstructor(), nullptr);
  EXPECT_EQ(f.classExpr(nullptr, nullptr, {})->findConstructor(), nullptr);
}

TEST_F(AstTest, ASecondDefaultIsRefused)
{
  // While this object lives, a failed assertion is recorded and execution goes on, so the test can
  // see that the refused default leaves the first one in place.
  AssertCapture capture;
  EmptyStatement *first = f.empty();
  SwitchStatement *s = f.switchStmt(f.id("x"), {}, first);
  s->addDefault(f.empty());
  // The recorded text is the condition after macro expansion; __null is what NULL becomes with GCC
  // and Clang, so this expectation depends on the compiler.
  EXPECT_EQ(capture.last(), "_defaultCase.stmt == __null");
  EXPECT_EQ(s->_defaultCase.stmt, first);
}

TEST_F(AstTest, CastsOfTheRightKindPassThrough)
{
  Node *id = f.id("x");
  EXPECT_EQ(id->asId(), id);
  EXPECT_EQ(id->asExpression(), id);
  Node *d = f.destructuring(DT_TABLE, {f.var("a")}, f.id("t"));
  EXPECT_EQ(d->asDestructuringDecl(), d);
  // isStatement() is false for this node; asStatement() accepts declarations as well.
  EXPECT_EQ(d->asStatement(), d) << "a declaration is a statement";
  EXPECT_EQ(d->asDeclaration(), d);
  EXPECT_EQ(f.sample(TO_EQ)->asExpression()->asBinExpr()->op(), TO_EQ);
  EXPECT_EQ(f.sample(TO_GETSLOT)->asExpression()->asAccessExpr()->op(), TO_GETSLOT);
  EXPECT_EQ(f.sample(TO_CALL)->asExpression()->asCallExpr()->op(), TO_CALL);
  // The fixture's sample literal is the integer 7, which is also why s(), f() and b() fail on it
  // in the death test below.
  EXPECT_EQ(f.sample(TO_LITERAL)->asExpression()->asLiteral()->i(), 7);
  EXPECT_EQ(f.sample(TO_BLOCK)->asStatement()->asBlock()->_statements.size(), 2u);
  EXPECT_EQ(f.sample(TO_PARAM)->asDeclaration()->asParam()->op(), TO_PARAM);
  EXPECT_EQ(f.sample(TO_VAR)->asDeclaration()->asVarDecl()->op(), TO_VAR);
}

using AstDeathTest = AstTest;

// Every cast on a node of another kind: reported with its condition, then the process ends even though the
// assertion handler lets execution go on.
TEST_F(AstDeathTest, WrongKindCastsAndNullStatementsAreFatal)
{
  // cond is used as a regular expression, hence the escaped brackets and bars; it is matched
  // against what the dying process prints.
  struct Case
  {
    TreeOp op;
    std::function<void(Node *)> cast;
    const char *cond;
  } cases[] = {
    {TO_BLOCK, [](Node *n) { n->asExpression(); }, "isExpression\\(\\)"},
    {TO_STATEMENT_MARK, [](Node *n) { n->asExpression(); }, "isExpression\\(\\)"},
    {TO_ID, [](Node *n) { n->asStatement(); }, "isStatement\\(\\) \\|\\| isDeclaration\\(\\)"},
    {TO_DECLARATION_MARK, [](Node *n) { n->asStatement(); }, "isStatement\\(\\) \\|\\| isDeclaration\\(\\)"},
    {TO_BLOCK, [](Node *n) { n->asDeclaration(); }, "isDeclaration\\(\\)"},
    {TO_LITERAL, [](Node *n) { n->asId(); }, "_op == TO_ID"},
    {TO_DECL_GROUP, [](Node *n) { n->asDestructuringDecl(); }, "_op == TO_DESTRUCTURE"},
    {TO_CALL, [](Node *n) { static_cast<Expr *>(n)->asAccessExpr(); }, "isAccessExpr\\(\\)"},
    {TO_NOT, [](Node *n) { static_cast<Expr *>(n)->asBinExpr(); }, "TO_NULLC <= op\\(\\) && op\\(\\) <= TO_MODEQ"},
    {TO_ID, [](Node *n) { static_cast<Expr *>(n)->asLiteral(); }, "op\\(\\) == TO_LITERAL"},
    {TO_GETFIELD, [](Node *n) { static_cast<Expr *>(n)->asCallExpr(); }, "op\\(\\) == TO_CALL"},
    {TO_IF, [](Node *n) { static_cast<Statement *>(n)->asBlock(); }, "op\\(\\) == TO_BLOCK"},
    {TO_VAR, [](Node *n) { static_cast<Decl *>(n)->asParam(); }, "op\\(\\) == TO_PARAM"},
    {TO_PARAM, [](Node *n) { static_cast<Decl *>(n)->asVarDecl(); }, "op\\(\\) == TO_VAR"},
    {TO_LITERAL, [](Node *n) { static_cast<LiteralExpr *>(n)->s(); }, "_kind == LK_STRING"},
    {TO_LITERAL, [](Node *n) { static_cast<LiteralExpr *>(n)->f(); }, "_kind == LK_FLOAT"},
    {TO_LITERAL, [](Node *n) { static_cast<LiteralExpr *>(n)->b(); }, "_kind == LK_BOOL"},
    {TO_BLOCK, [](Node *n) { static_cast<Block *>(n)->addStatement(nullptr); }, "stmt"},
  };
  for (const Case &c : cases)
  {
    Node *n = f.sample(c.op);
    // The statement runs in a child process, so the loop goes on to the next case after each
    // expected death.
    EXPECT_DEATH(
      {
        AssertCapture capture; // answers "go on": the check must end the process all the same
        c.cast(n);
      },
      std::string("compiler usage error: ") + c.cond)
      << sq_tree_op_names[c.op] << " " << c.cond;
  }
}
} // namespace
