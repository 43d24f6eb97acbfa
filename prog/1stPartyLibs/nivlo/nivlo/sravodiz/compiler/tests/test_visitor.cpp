// The visitor: for every node kind, which operations the dispatch and the defaults reach, and the order in
// which the default walk visits the children, each named by its role.
#include <testlib/treeFixture.h>
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>

using namespace sqtest;

namespace
{
using Names = std::vector<std::string>;

// Records the chain of operations run for the root node, and only the roles of its children: a child is not
// walked further.
class ChainRecorder : public Visitor
{
public:
  ChainRecorder(const NodeFactory &f, Node *root) : f(f), root(root) {}
  Names chain, children;

#define SQ_RECORD(op, T, label)         \
  void op(T *n) override                \
  {                                     \
    if (n != root)                      \
    {                                   \
      children.push_back(f.roleOf(n));  \
      return;                           \
    }                                   \
    chain.push_back(label);             \
    Visitor::op(n);                     \
  }
  SQ_RECORD(visitNode, Node, "Node")
  SQ_RECORD(visitExpr, Expr, "Expr")
  SQ_RECORD(visitUnExpr, UnExpr, "UnExpr")
  SQ_RECORD(visitCodeBlockExpr, CodeBlockExpr, "CodeBlockExpr")
  SQ_RECORD(visitBinExpr, BinExpr, "BinExpr")
  SQ_RECORD(visitTerExpr, TerExpr, "TerExpr")
  SQ_RECORD(visitCallExpr, CallExpr, "CallExpr")
  SQ_RECORD(visitId, Id, "Id")
  SQ_RECORD(visitAccessExpr, AccessExpr, "AccessExpr")
  SQ_RECORD(visitGetFieldExpr, GetFieldExpr, "GetFieldExpr")
  SQ_RECORD(visitSetFieldExpr, SetFieldExpr, "SetFieldExpr")
  SQ_RECORD(visitGetSlotExpr, GetSlotExpr, "GetSlotExpr")
  SQ_RECORD(visitSetSlotExpr, SetSlotExpr, "SetSlotExpr")
  SQ_RECORD(visitBaseExpr, BaseExpr, "BaseExpr")
  SQ_RECORD(visitRootTableAccessExpr, RootTableAccessExpr, "RootTableAccessExpr")
  SQ_RECORD(visitLiteralExpr, LiteralExpr, "LiteralExpr")
  SQ_RECORD(visitIncExpr, IncExpr, "IncExpr")
  SQ_RECORD(visitArrayExpr, ArrayExpr, "ArrayExpr")
  SQ_RECORD(visitTableExpr, TableExpr, "TableExpr")
  SQ_RECORD(visitClassExpr, ClassExpr, "ClassExpr")
  SQ_RECORD(visitFunctionExpr, FunctionExpr, "FunctionExpr")
  SQ_RECORD(visitCommaExpr, CommaExpr, "CommaExpr")
  SQ_RECORD(visitStmt, Statement, "Stmt")
  SQ_RECORD(visitBlock, Block, "Block")
  SQ_RECORD(visitIfStatement, IfStatement, "IfStatement")
  SQ_RECORD(visitLoopStatement, LoopStatement, "LoopStatement")
  SQ_RECORD(visitWhileStatement, WhileStatement, "WhileStatement")
  SQ_RECORD(visitDoWhileStatement, DoWhileStatement, "DoWhileStatement")
  SQ_RECORD(visitForStatement, ForStatement, "ForStatement")
  SQ_RECORD(visitForeachStatement, ForeachStatement, "ForeachStatement")
  SQ_RECORD(visitSwitchStatement, SwitchStatement, "SwitchStatement")
  SQ_RECORD(visitTryStatement, TryStatement, "TryStatement")
  SQ_RECORD(visitTerminateStatement, TerminateStatement, "TerminateStatement")
  SQ_RECORD(visitReturnStatement, ReturnStatement, "ReturnStatement")
  SQ_RECORD(visitYieldStatement, YieldStatement, "YieldStatement")
  SQ_RECORD(visitThrowStatement, ThrowStatement, "ThrowStatement")
  SQ_RECORD(visitJumpStatement, JumpStatement, "JumpStatement")
  SQ_RECORD(visitBreakStatement, BreakStatement, "BreakStatement")
  SQ_RECORD(visitContinueStatement, ContinueStatement, "ContinueStatement")
  SQ_RECORD(visitExprStatement, ExprStatement, "ExprStatement")
  SQ_RECORD(visitEmptyStatement, EmptyStatement, "EmptyStatement")
  SQ_RECORD(visitDecl, Decl, "Decl")
  SQ_RECORD(visitValueDecl, ValueDecl, "ValueDecl")
  SQ_RECORD(visitVarDecl, VarDecl, "VarDecl")
  SQ_RECORD(visitParamDecl, ParamDecl, "ParamDecl")
  SQ_RECORD(visitConstDecl, ConstDecl, "ConstDecl")
  SQ_RECORD(visitEnumDecl, EnumDecl, "EnumDecl")
  SQ_RECORD(visitDeclGroup, DeclGroup, "DeclGroup")
  SQ_RECORD(visitDestructuringDecl, DestructuringDecl, "DestructuringDecl")
  SQ_RECORD(visitDirectiveStatement, DirectiveStmt, "DirectiveStatement")
  SQ_RECORD(visitImportStatement, ImportStmt, "ImportStatement")
#undef SQ_RECORD

private:
  const NodeFactory &f;
  Node *root;
};

const Names stmt = {"Stmt", "Node"};
const Names expr = {"Expr", "Node"};
Names operator+(Names a, const Names &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Row
{
  const char *what;
  std::function<Node *(NodeFactory &)> build;
  Names chain;
  Names children;
};
Row kind(TreeOp op, Names chain, Names children)
{
  const char *name = op < TREE_OP_COUNT ? sq_tree_op_names[op] : "unknown code";
  return {name, [op](NodeFactory &f) { return f.sample(op); }, std::move(chain), std::move(children)};
}

using VisitorTest = TreeTest;

TEST_F(VisitorTest, EveryKindDispatchesForwardsAndWalksItsChildrenInOrder)
{
  const Names loop = {"LoopStatement", "Stmt", "Node"};
  const Names term = {"TerminateStatement", "Stmt", "Node"};
  const Names jump = {"JumpStatement", "Stmt", "Node"};
  const Names access = {"AccessExpr", "Expr", "Node"};
  const Names decl = {"Decl", "Stmt", "Node"};
  const Names value = {"ValueDecl", "Decl", "Stmt", "Node"};
  std::vector<Row> rows = {
    kind(TO_BLOCK, Names{"Block"} + stmt, {"stmt0", "stmt1"}),
    kind(TO_IF, Names{"IfStatement"} + stmt, {"cond", "then", "else"}),
    kind(TO_WHILE, Names{"WhileStatement"} + loop, {"cond", "body"}),
    kind(TO_DOWHILE, Names{"DoWhileStatement"} + loop, {"body", "cond"}),
    kind(TO_FOR, Names{"ForStatement"} + loop, {"init", "cond", "modifier", "body"}),
    kind(TO_FOREACH, Names{"ForeachStatement"} + loop, {"idx", "val", "container", "body"}),
    kind(TO_SWITCH, Names{"SwitchStatement"} + stmt,
      {"expr", "case0.val", "case0.stmt", "case1.val", "case1.stmt", "default"}),
    kind(TO_RETURN, Names{"ReturnStatement"} + term, {"arg"}),
    kind(TO_YIELD, Names{"YieldStatement"} + term, {"arg"}),
    kind(TO_THROW, Names{"ThrowStatement"} + term, {"arg"}),
    kind(TO_TRY, Names{"TryStatement"} + stmt,
      {"try", "catch0.type", "catch0.id", "catch0.body", "catch1.id", "catch1.body"}),
    kind(TO_BREAK, Names{"BreakStatement"} + jump, {}),
    kind(TO_CONTINUE, Names{"ContinueStatement"} + jump, {}),
    kind(TO_EXPR_STMT, Names{"ExprStatement"} + stmt, {"expr"}),
    kind(TO_EMPTY, Names{"EmptyStatement"} + stmt, {}),
    kind(TO_DIRECTIVE, Names{"DirectiveStatement"} + stmt, {}),
    kind(TO_IMPORT, Names{"ImportStatement"} + stmt, {}),
    kind(TO_ID, Names{"Id"} + expr, {}),
    kind(TO_COMMA, Names{"CommaExpr"} + expr, {"expr0", "expr1"}),
    kind(TO_CODE_BLOCK_EXPR, Names{"CodeBlockExpr"} + expr, {"block"}),
    kind(TO_LITERAL, Names{"LiteralExpr"} + expr, {}),
    kind(TO_BASE, Names{"BaseExpr"} + expr, {}),
    kind(TO_ROOT_TABLE_ACCESS, Names{"RootTableAccessExpr"} + expr, {}),
    kind(TO_INC, Names{"IncExpr"} + expr, {"arg"}),
    kind(TO_ARRAY, Names{"ArrayExpr"} + expr, {"init0", "init1"}),
    kind(TO_TABLE, Names{"TableExpr"} + expr, {"key0", "value0", "key1", "value1"}),
    kind(TO_CLASS, Names{"ClassExpr", "TableExpr"} + expr, {"key", "base", "key0", "value0"}),
    kind(TO_FUNCTION, Names{"FunctionExpr"} + expr, {"param0", "param1", "param0.destructuring", "body"}),
    kind(TO_GETFIELD, Names{"GetFieldExpr"} + access, {"receiver"}),
    kind(TO_SETFIELD, Names{"SetFieldExpr"} + access, {"receiver", "value"}),
    kind(TO_GETSLOT, Names{"GetSlotExpr"} + access, {"receiver", "key"}),
    kind(TO_SETSLOT, Names{"SetSlotExpr"} + access, {"receiver", "key", "value"}),
    kind(TO_CALL, Names{"CallExpr"} + expr, {"callee", "arg0", "arg1"}),
    kind(TO_TERNARY, Names{"TerExpr"} + expr, {"cond", "true", "false"}),
    kind(TO_VAR, Names{"VarDecl"} + value, {"init"}),
    kind(TO_PARAM, Names{"ParamDecl"} + value, {"default"}),
    kind(TO_CONST, Names{"ConstDecl"} + decl, {"value"}),
    kind(TO_DECL_GROUP, Names{"DeclGroup"} + decl, {"decl0", "decl1"}),
    kind(TO_DESTRUCTURE, Names{"DestructuringDecl"} + decl, {"decl0", "decl1", "init"}),
    kind(TO_ENUM, Names{"EnumDecl"} + decl, {}),
    // The mark codes and codes past the last declaration do nothing.
    kind(TO_STATEMENT_MARK, {}, {}),
    kind(TO_EXPR_MARK, {}, {}),
    kind(TO_DECLARATION_MARK, {}, {}),
    kind(TreeOp(84), {}, {}),
    kind(TreeOp(1000), {}, {}),
    // Optional children left out are skipped.
    {"if without else", [](NodeFactory &f) { return f.ifStmt(f.roleExpr("cond"), f.roleStmt("then")); },
      Names{"IfStatement"} + stmt, {"cond", "then"}},
    {"for (;;)", [](NodeFactory &f) { return f.forStmt(nullptr, nullptr, nullptr, f.roleStmt("body")); },
      Names{"ForStatement"} + loop, {"body"}},
    {"foreach without index",
      [](NodeFactory &f) { return f.foreachStmt(nullptr, f.roleVar("val"), f.roleExpr("container"), f.roleStmt("body")); },
      Names{"ForeachStatement"} + loop, {"val", "container", "body"}},
    {"switch without default",
      [](NodeFactory &f) { return f.switchStmt(f.roleExpr("expr"), {{f.roleExpr("case0.val"), f.roleStmt("case0.stmt")}}); },
      Names{"SwitchStatement"} + stmt, {"expr", "case0.val", "case0.stmt"}},
    {"bare return", [](NodeFactory &f) { return f.ret(); }, Names{"ReturnStatement"} + term, {}},
    {"class without key and base",
      [](NodeFactory &f) { return f.classExpr(nullptr, nullptr, {{f.roleExpr("key0"), f.roleExpr("value0")}}); },
      Names{"ClassExpr", "TableExpr"} + expr, {"key0", "value0"}},
    {"local without initializer", [](NodeFactory &f) { return f.var("v"); }, Names{"VarDecl"} + value, {}},
  };
  // Every operator code of the binary and unary expressions.
  for (uint32_t op = TO_NULLC; op <= TO_MODEQ; op++)
    rows.push_back(kind(TreeOp(op), Names{"BinExpr"} + expr, {"lhs", "rhs"}));
  for (TreeOp op : {TO_NOT, TO_BNOT, TO_NEG, TO_TYPEOF, TO_STATIC_MEMO, TO_INLINE_CONST, TO_RESUME, TO_AWAIT, TO_CLONE,
         TO_PAREN, TO_DELETE})
    rows.push_back(kind(op, Names{"UnExpr"} + expr, {"arg"}));

  int kinds = 0;
  for (const Row &row : rows)
  {
    Node *n = row.build(f);
    ChainRecorder rec(f, n);
    n->visit(&rec);
    EXPECT_EQ(rec.chain, row.chain) << row.what;
    EXPECT_EQ(rec.children, row.children) << row.what;

    // Node::visitChildren walks the same children as the default chain.
    ChainRecorder direct(f, nullptr);
    n->visitChildren(&direct);
    EXPECT_EQ(direct.children, row.children) << row.what;
    if (n->op() <= TO_ENUM && n->op() != TO_STATEMENT_MARK && n->op() != TO_EXPR_MARK)
      kinds++;
  }
  EXPECT_GE(kinds, 81) << "every code from TO_BLOCK to TO_ENUM but the two marks";
}

TEST_F(VisitorTest, ClassesOfferTheirOwnChildrenWalk)
{
  auto *w = static_cast<WhileStatement *>(f.sample(TO_WHILE));
  auto *fn = static_cast<FunctionExpr *>(f.sample(TO_FUNCTION));
  auto *t = static_cast<TryStatement *>(f.sample(TO_TRY));
  ChainRecorder rec(f, nullptr);
  w->visitChildren(&rec);
  fn->visitChildren(&rec);
  t->visitChildren(&rec);
  EXPECT_EQ(rec.children, (Names{"cond", "body", "param0", "param1", "param0.destructuring", "body", "try",
                            "catch0.type", "catch0.id", "catch0.body", "catch1.id", "catch1.body"}));
}

// A pass overriding only visitId, over "local x = f(a, b)", sees f, a and b but not the declared name.
TEST_F(VisitorTest, IdCounterSeesTheInitializerButNotTheDeclaredName)
{
  struct IdCounter : Visitor
  {
    Names seen;
    void visitId(Id *id) override { seen.push_back(id->name()); }
  } counter;
  Node *tree = f.rootBlock({f.var("x", f.call(f.id("f"), {f.id("a"), f.id("b")}))});
  tree->visit(&counter);
  EXPECT_EQ(counter.seen, (Names{"f", "a", "b"}));
}

TEST_F(VisitorTest, GeneralOverridesCatchEveryKindBelowThem)
{
  struct DeclSeen : Visitor
  {
    std::vector<TreeOp> decls, groups;
    void visitDecl(Decl *d) override
    {
      decls.push_back(d->op());
      Visitor::visitDecl(d);
    }
    void visitDeclGroup(DeclGroup *g) override
    {
      groups.push_back(g->op());
      Visitor::visitDeclGroup(g);
    }
  } v;
  Node *tree = f.rootBlock({
    f.destructuring(DT_ARRAY, {f.var("a")}, f.id("t")),
    f.declGroup({f.var("b")}),
    f.constDecl("C", f.lit(1)),
    f.enumDecl("E", {{"A", f.lit(1)}}),
    f.exprStmt(f.function("g", {f.param("p")}, f.block({}))),
  });
  tree->visit(&v);
  EXPECT_EQ(v.decls, (std::vector<TreeOp>{TO_DESTRUCTURE, TO_VAR, TO_DECL_GROUP, TO_VAR, TO_CONST, TO_ENUM, TO_PARAM}));
  EXPECT_EQ(v.groups, std::vector<TreeOp>{TO_DECL_GROUP}) << "a destructuring is not a declaration group to the visitor";
}

TEST_F(VisitorTest, TheDefaultWalkVisitsEveryNodeOnceParentsFirst)
{
  struct All : Visitor
  {
    std::vector<TreeOp> ops;
    void visitNode(Node *n) override
    {
      ops.push_back(n->op());
      Visitor::visitNode(n);
    }
  } all;
  Node *tree = f.rootBlock({
    f.doWhileStmt(f.block({f.exprStmt(f.inc(f.id("i")))}), f.bin(TO_LT, f.id("i"), f.lit(3))),
    f.enumDecl("E", {{"A", f.lit(1)}, {"B", f.lit(2)}}),
  });
  tree->visit(&all);
  EXPECT_EQ(all.ops, (std::vector<TreeOp>{TO_BLOCK, TO_DOWHILE, TO_BLOCK, TO_EXPR_STMT, TO_INC, TO_ID, TO_LT, TO_ID,
                       TO_LITERAL, TO_ENUM}))
    << "the body of a do-while before its condition; enum constants are not walked";
}
} // namespace
