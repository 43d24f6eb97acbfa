// The visitor: for every node kind, which operations the dispatch and the defaults reach, and the order in
// which the default walk visits the children, each named by its role.
#include <testlib/treeFixture.h>
#include <testlib/walkRows.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace sqtest;

namespace
{


// Records the chain of operations run for the root node, and only the roles of its children: a child is not
// walked further.
class ChainRecorder : public Visitor
{
public:
  // A null root is allowed: no visited node equals it, so everything visited is recorded as a
  // child and the chain stays empty. The tests below use this to look at visitChildren alone.
  ChainRecorder(const NodeFactory &f, Node *root) : f(f), root(root) {}
  Names chain, children;

// The root's branch logs the label and calls the default by its qualified name, which forwards to
// more general operations, overridden here as well, and at last to the children. A child only
// leaves its role, and since the default is not called for it, the walk goes no deeper.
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
  // Labels must match the chains in the walk rows letter for letter. The label need not equal the
  // type's name: DirectiveStmt is logged as "DirectiveStatement" and ImportStmt as
  // "ImportStatement".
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
  // Only a reference is kept, so the factory has to live longer than the recorder.
  const NodeFactory &f;
  Node *root;
};

using VisitorTest = TreeTest;

// Checks two routes to the children for every row: the full dispatch through the chain, and a
// direct call of visitChildren.
TEST_F(VisitorTest, EveryKindDispatchesForwardsAndWalksItsChildrenInOrder)
{
  int kinds = 0;
  for (const WalkRow &row : walk_rows(Walker::Visitor))
  {
    Node *n = row.build(f);
    ChainRecorder rec(f, n);
    n->visit(&rec);
    EXPECT_EQ(rec.chain, row.chain) << row.what;
    EXPECT_EQ(rec.children, row.children) << row.what;

    // Node::visitChildren walks the same children as the default chain.
    ChainRecorder direct(f, nullptr);
    // Children are reached here without dispatching the node itself, so a difference from the list
    // above would come from the default operations and not from the node's own walk.
    n->visitChildren(&direct);
    EXPECT_EQ(direct.children, row.children) << row.what;
    // Rows are counted, not distinct codes: a kind with two rows adds two, hence the lower bound
    // after the loop. Codes above TO_ENUM and the two marks are left out of the count.
    if (n->op() <= TO_ENUM && n->op() != TO_STATEMENT_MARK && n->op() != TO_EXPR_MARK)
      kinds++;
  }
  EXPECT_GE(kinds, 81) << "every code from TO_BLOCK to TO_ENUM but the two marks";
}

TEST_F(VisitorTest, ClassesOfferTheirOwnChildrenWalk)
{
  // The casts matter: through the concrete type each call below names that class's own
  // visitChildren, where the test above goes through Node.
  auto *w = static_cast<WhileStatement *>(f.sample(TO_WHILE));
  auto *fn = static_cast<FunctionExpr *>(f.sample(TO_FUNCTION));
  auto *t = static_cast<TryStatement *>(f.sample(TO_TRY));
  // One recorder serves all three walks without being cleared, so the expected list is their
  // results joined: two roles from the while, four from the function and six from the try.
  ChainRecorder rec(f, nullptr);
  w->visitChildren(&rec);
  fn->visitChildren(&rec);
  t->visitChildren(&rec);
  // Two orders are fixed here: a function's destructurings follow all of its parameters and
  // precede the body, and a catch goes type, id, body. The second catch has no type, and its
  // absence leaves no entry.
  EXPECT_EQ(rec.children, (Names{"cond", "body", "param0", "param1", "param0.destructuring", "body", "try",
                            "catch0.type", "catch0.id", "catch0.body", "catch1.id", "catch1.body"}));
}

// A pass overriding only visitId, over "local x = f(a, b)", sees f, a and b but not the declared name.
TEST_F(VisitorTest, IdCounterSeesTheInitializerButNotTheDeclaredName)
{
  struct IdCounter : Visitor
  {
    Names seen;
    // Does not call the base version; the names alone are wanted. The declared x is held by the
    // declaration as text and not as an Id node, so it never arrives here.
    void visitId(Id *id) override { seen.push_back(id->name()); }
  } counter;
  Node *tree = f.rootBlock({f.var("x", f.call(f.id("f"), {f.id("a"), f.id("b")}))});
  tree->visit(&counter);
  EXPECT_EQ(counter.seen, (Names{"f", "a", "b"}));
}

// Shows how far a general override reaches: visitDecl receives variables, parameters, constants,
// enums, groups and destructurings alike.
TEST_F(VisitorTest, GeneralOverridesCatchEveryKindBelowThem)
{
  struct DeclSeen : Visitor
  {
    std::vector<TreeOp> decls, groups;
    // The call to the base version keeps the walk going. Without it the variables inside the
    // destructuring and the group would be missing from the list.
    void visitDecl(Decl *d) override
    {
      decls.push_back(d->op());
      Visitor::visitDecl(d);
    }
    // The base version forwards to visitDecl, so a group is entered in both lists, while a
    // destructuring reaches only visitDecl.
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
  // In tree order: the destructuring and its a, the group and its b, the constant, the enum, and
  // last the parameter p found inside the function expression, which is no declaration itself.
  EXPECT_EQ(v.decls, (std::vector<TreeOp>{TO_DESTRUCTURE, TO_VAR, TO_DECL_GROUP, TO_VAR, TO_CONST, TO_ENUM, TO_PARAM}));
  EXPECT_EQ(v.groups, std::vector<TreeOp>{TO_DECL_GROUP}) << "a destructuring is not a declaration group to the visitor";
}

TEST_F(VisitorTest, TheDefaultWalkVisitsEveryNodeOnceParentsFirst)
{
  struct All : Visitor
  {
    std::vector<TreeOp> ops;
    // Recording before the base call puts parents ahead of their children; swapping the two lines
    // would turn the order round.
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
  // Ten nodes, ten entries. The only literal is the 3 of the condition: the values 1 and 2 of the
  // enum's constants add nothing.
  EXPECT_EQ(all.ops, (std::vector<TreeOp>{TO_BLOCK, TO_DOWHILE, TO_BLOCK, TO_EXPR_STMT, TO_INC, TO_ID, TO_LT, TO_ID,
                       TO_LITERAL, TO_ENUM}))
    << "the body of a do-while before its condition; enum constants are not walked";
}
} // namespace
