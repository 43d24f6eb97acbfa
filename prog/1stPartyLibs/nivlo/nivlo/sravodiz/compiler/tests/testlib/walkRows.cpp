/*
 * Builds the table of expected walks that a tree walker is checked against: a label, a function
 * that makes the node, the chain of operation names from most specific to base, and the child
 * roles in walk order. walk_rows joins a node's own name to shared chain tails with operator+, and
 * kind turns a code into a row built from the factory's sample. Rows with their own lambda cover
 * shapes with optional children left out and the parameter with destructuring. The Walker argument
 * shortens or empties some chains and decides whether the mark and odd codes are added. The table
 * holds no nodes: a node exists once a row's build function is called with a factory.
 */
#include "walkRows.h"

namespace sqtest
{
// The left operand comes by value, so the tail is appended to a copy and shared tails such as stmt
// stay as they are: Names{"Block"} + stmt gives Block, Stmt, Node. Names is an alias of a std
// type, so code outside sqtest does not find this operator by its argument types.
Names operator+(Names a, const Names &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

namespace
{
// Chain tails for nodes whose own operation falls straight through to the statement or expression
// base.
const Names stmt = {"Stmt", "Node"};
const Names expr = {"Expr", "Node"};

// A code at or past TREE_OP_COUNT gets a fixed label instead of an index outside the name table.
// The row keeps the bare label pointer, so the text must outlive the table.
WalkRow kind(TreeOp op, Names chain, Names children)
{
  const char *name = op < TREE_OP_COUNT ? sq_tree_op_names[op] : "unknown code";
  // op is captured by value because the row is used after this call has returned.
  return {name, [op](NodeFactory &f) { return f.sample(op); }, std::move(chain), std::move(children)};
}
} // namespace

std::vector<WalkRow> walk_rows(Walker walker)
{
  // Tails with one more level than stmt: TO_WHILE ends up as WhileStatement, LoopStatement, Stmt,
  // Node.
  const Names loop = {"LoopStatement", "Stmt", "Node"};
  const Names term = {"TerminateStatement", "Stmt", "Node"};
  const Names jump = {"JumpStatement", "Stmt", "Node"};
  const bool visitor = walker == Walker::Visitor;
  // The visitor has an operation for the access base class; the transformer goes straight to transformExpr.
  const Names access = visitor ? Names{"AccessExpr", "Expr", "Node"} : expr;
  // Declarations pass through Stmt as well, and variables and parameters first through ValueDecl,
  // so TO_VAR expects five names: VarDecl, ValueDecl, Decl, Stmt, Node.
  const Names decl = {"Decl", "Stmt", "Node"};
  const Names value = {"ValueDecl", "Decl", "Stmt", "Node"};
  // The roles must be spelled as the factory's sample names them, and their order is part of the
  // expectation: a do-while walks its body before its condition. The second catch has no type
  // role, which covers an untyped catch. An empty chain means that no operation is expected to run
  // for the node.
  std::vector<WalkRow> rows = {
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
    kind(TO_DIRECTIVE, visitor ? Names{"DirectiveStatement"} + stmt : Names{}, {}),
    kind(TO_IMPORT, visitor ? Names{"ImportStatement"} + stmt : Names{}, {}),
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
    // A parameter walks its default only; its destructuring belongs to the function's second pass.
    {"parameter with destructuring",
      [](NodeFactory &f) {
        // The destructuring is attached but missing from the expected children, so a walker that
        // enters it from the parameter produces an extra role and does not match.
        ParamDecl *p = f.param("p", f.roleExpr("default"));
        p->_destructuring = f.roleDestructuring("destructuring");
        return p;
      },
      Names{"ParamDecl"} + value, {"default"}},
    kind(TO_CONST, Names{"ConstDecl"} + decl, {"value"}),
    kind(TO_DECL_GROUP, Names{"DeclGroup"} + decl, {"decl0", "decl1"}),
    kind(TO_DESTRUCTURE, Names{"DestructuringDecl"} + decl, {"decl0", "decl1", "init"}),
    kind(TO_ENUM, Names{"EnumDecl"} + decl, {}),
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
    {"parameter without default", [](NodeFactory &f) { return f.param("p"); }, Names{"ParamDecl"} + value, {}},
  };
  // The mark codes and codes past the last declaration: the visitor does nothing for them.
  if (visitor)
    for (TreeOp op : {TO_STATEMENT_MARK, TO_EXPR_MARK, TO_DECLARATION_MARK, TreeOp(84), TreeOp(1000)})
      rows.push_back(kind(op, {}, {}));
  // Every operator code of the binary and unary expressions.
  for (uint32_t op = TO_NULLC; op <= TO_MODEQ; op++)
    rows.push_back(kind(TreeOp(op), Names{"BinExpr"} + expr, {"lhs", "rhs"}));
  // Unary codes are listed by hand, so a new one has to be added here, while the loop above takes
  // in whatever code is placed between TO_NULLC and TO_MODEQ.
  for (TreeOp op : {TO_NOT, TO_BNOT, TO_NEG, TO_TYPEOF, TO_STATIC_MEMO, TO_INLINE_CONST, TO_RESUME, TO_AWAIT, TO_CLONE,
         TO_PAREN, TO_DELETE})
    rows.push_back(kind(op, Names{"UnExpr"} + expr, {"arg"}));
  return rows;
}
} // namespace sqtest
