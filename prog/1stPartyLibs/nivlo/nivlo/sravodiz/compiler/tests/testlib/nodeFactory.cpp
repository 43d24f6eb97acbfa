/*
 * Builds syntax-tree nodes for tests in one arena. The builders that take a list create the node
 * through make, then append the children in the order given; names pass through str, which copies
 * them into the arena. Role builders go through named, which also records the fresh node in the
 * roles map under a label. By operation code, sample picks a builder and feeds it such labelled
 * children, so a test can visit the children of the result and ask roleOf which one it has
 * reached.
 */
#include "nodeFactory.h"
#include <string.h>

namespace sqtest
{
const char *NodeFactory::str(const char *s)
{
  // Null passes through as null, which lets function take no name and import no alias.
  if (!s)
    return nullptr;
  // The count includes the terminating zero, so "if" takes 3 bytes and memcpy brings the
  // terminator along.
  size_t n = strlen(s) + 1;
  char *copy = reinterpret_cast<char *>(a->allocate(n));
  memcpy(copy, s, n);
  return copy;
}

CommaExpr *NodeFactory::comma(std::initializer_list<Expr *> exprs)
{
  CommaExpr *c = make<CommaExpr>(a);
  for (Expr *e : exprs)
    c->addExpression(e);
  return c;
}

CodeBlockExpr *NodeFactory::codeBlock(Block *block)
{
  // The flag is set on the caller's own block, not on a copy, so that block stays marked wherever
  // else it is used.
  block->_isExprBlock = true;
  return make<CodeBlockExpr>(block);
}

ArrayExpr *NodeFactory::array(std::initializer_list<Expr *> values)
{
  ArrayExpr *arr = make<ArrayExpr>(a);
  for (Expr *e : values)
    arr->addValue(e);
  return arr;
}

TableExpr *NodeFactory::table(std::initializer_list<std::pair<Expr *, Expr *>> members)
{
  TableExpr *t = make<TableExpr>(a);
  for (auto &m : members)
    t->addMember(m.first, m.second);
  return t;
}

ClassExpr *NodeFactory::classExpr(Expr *key, Expr *base, std::initializer_list<std::pair<Expr *, Expr *>> members)
{
  ClassExpr *c = make<ClassExpr>(a, key, base);
  for (auto &m : members)
    c->addMember(m.first, m.second);
  return c;
}

FunctionExpr *NodeFactory::function(const char *name, std::initializer_list<ParamDecl *> params, Block *body)
{
  // Without a name both the Id and the text are null. With one, the text is copied twice, once
  // inside id and once for the function itself.
  FunctionExpr *f = make<FunctionExpr>(a, name ? id(name) : nullptr, str(name));
  for (ParamDecl *p : params)
    f->addParameter(p);
  if (body)
    f->setBody(body);
  return f;
}

CallExpr *NodeFactory::call(Expr *callee, std::initializer_list<Expr *> args, bool nullable)
{
  CallExpr *c = make<CallExpr>(a, callee, nullable);
  for (Expr *e : args)
    c->addArgument(e);
  return c;
}

Block *NodeFactory::block(std::initializer_list<Statement *> stmts)
{
  Block *b = make<Block>(a);
  for (Statement *s : stmts)
    b->addStatement(s);
  return b;
}

RootBlock *NodeFactory::rootBlock(std::initializer_list<Statement *> stmts)
{
  RootBlock *b = make<RootBlock>(a);
  for (Statement *s : stmts)
    b->addStatement(s);
  return b;
}

SwitchStatement *NodeFactory::switchStmt(Expr *expr, std::initializer_list<SwitchCase> cases, Statement *defaultStmt)
{
  SwitchStatement *s = make<SwitchStatement>(a, expr);
  for (const SwitchCase &c : cases)
    s->addCases(c.val, c.stmt);
  if (defaultStmt)
    s->addDefault(defaultStmt);
  return s;
}

TryStatement *NodeFactory::tryStmt(Statement *tryBody, std::initializer_list<CatchClause> catches)
{
  TryStatement *t = make<TryStatement>(a, tryBody);
  for (const CatchClause &c : catches)
    t->addCatch(c.exceptionType, c.exceptionId, c.body);
  return t;
}

DirectiveStmt *NodeFactory::directive(uint32_t setFlags, uint32_t clearFlags, bool applyToDefault)
{
  DirectiveStmt *d = make<DirectiveStmt>();
  d->_setFlags = setFlags;
  d->_clearFlags = clearFlags;
  d->_applyToDefault = applyToDefault;
  return d;
}

ImportStmt *NodeFactory::import(const char *module, const char *alias, std::initializer_list<SQModuleImportSlot> slots)
{
  ImportStmt *imp = make<ImportStmt>(a, str(module), str(alias));
  // Module and alias are arena copies, but the slots are pushed as given: their texts do not pass
  // through str.
  for (const SQModuleImportSlot &s : slots)
    imp->_slots.push_back(s);
  return imp;
}

DeclGroup *NodeFactory::declGroup(std::initializer_list<VarDecl *> decls)
{
  DeclGroup *g = make<DeclGroup>(a);
  for (VarDecl *d : decls)
    g->addDeclaration(d);
  return g;
}

DestructuringDecl *NodeFactory::destructuring(DestructuringType type, std::initializer_list<VarDecl *> decls, Expr *init)
{
  DestructuringDecl *d = make<DestructuringDecl>(a, type);
  for (VarDecl *v : decls)
  {
    // Marks the caller's declarations themselves; tree_line prints such a variable with "field ".
    v->_isDestructured = true;
    d->addDeclaration(v);
  }
  d->setExpression(init);
  return d;
}

EnumDecl *NodeFactory::enumDecl(const char *name, std::initializer_list<std::pair<const char *, LiteralExpr *>> consts,
  bool isGlobal)
{
  EnumDecl *e = make<EnumDecl>(a, str(name), isGlobal);
  for (auto &c : consts)
    e->addConst(str(c.first), c.second);
  return e;
}

// The role is also the Id's name, so it shows in a printed tree as well as through roleOf.
Id *NodeFactory::roleExpr(const char *role) { return named(id(role), role); }
EmptyStatement *NodeFactory::roleStmt(const char *role) { return named(empty(), role); }
Block *NodeFactory::roleBlock(const char *role) { return named(make<Block>(a), role); }
// Only the declaration gets the role: the Id that var builds for it is not in the map, so roleOf
// gives "" for that one.
VarDecl *NodeFactory::roleVar(const char *role) { return named(var(role), role); }
ParamDecl *NodeFactory::roleParam(const char *role) { return named(param(role), role); }
DestructuringDecl *NodeFactory::roleDestructuring(const char *role)
{
  return named(make<DestructuringDecl>(a, DT_TABLE), role);
}

std::string NodeFactory::roleOf(const Node *n) const
{
  // find leaves the map unchanged for an unknown node, where operator[] would insert an entry and
  // could not be used in a const method.
  auto it = roles.find(n);
  return it == roles.end() ? std::string() : it->second;
}

Node *NodeFactory::sample(TreeOp op)
{
  auto e = [this](const char *role) { return roleExpr(role); };
  auto s = [this](const char *role) { return roleStmt(role); };
  switch (op)
  {
    case TO_BLOCK: return block({s("stmt0"), s("stmt1")});
    case TO_IF: return ifStmt(e("cond"), s("then"), s("else"));
    case TO_WHILE: return whileStmt(e("cond"), s("body"));
    case TO_DOWHILE: return doWhileStmt(s("body"), e("cond"));
    case TO_FOR: return forStmt(e("init"), e("cond"), e("modifier"), s("body"));
    case TO_FOREACH: return foreachStmt(roleVar("idx"), roleVar("val"), e("container"), s("body"));
    case TO_SWITCH:
      return switchStmt(e("expr"), {{e("case0.val"), s("case0.stmt")}, {e("case1.val"), s("case1.stmt")}}, s("default"));
    case TO_RETURN: return ret(e("arg"));
    case TO_YIELD: return yield(e("arg"));
    case TO_THROW: return throwStmt(e("arg"));
    case TO_TRY:
      // One typed and one untyped clause, so both forms of a catch occur.
      return tryStmt(s("try"), {{e("catch0.type"), e("catch0.id"), s("catch0.body")},
                                 {nullptr, e("catch1.id"), s("catch1.body")}});
    case TO_BREAK: return breakStmt();
    case TO_CONTINUE: return continueStmt();
    case TO_EXPR_STMT: return exprStmt(e("expr"));
    case TO_EMPTY: return empty();
    case TO_DIRECTIVE: return directive(1, 2);
    case TO_IMPORT: return import("mod", "alias", {{"*", nullptr, 1, 10}});
    case TO_ID: return id("name");
    case TO_COMMA: return comma({e("expr0"), e("expr1")});
    case TO_CODE_BLOCK_EXPR: return codeBlock(roleBlock("block"));
    case TO_LITERAL: return lit(7);
    case TO_BASE: return base();
    case TO_ROOT_TABLE_ACCESS: return rootAccess();
    case TO_INC: return inc(e("arg"));
    case TO_ARRAY: return array({e("init0"), e("init1")});
    case TO_TABLE: return table({{e("key0"), e("value0")}, {e("key1"), e("value1")}});
    case TO_CLASS: return classExpr(e("key"), e("base"), {{e("key0"), e("value0")}});
    case TO_FUNCTION:
    {
      // The destructuring hangs on the first parameter alone, so the sample holds a parameter with
      // it and one without.
      ParamDecl *p0 = roleParam("param0");
      p0->_destructuring = roleDestructuring("param0.destructuring");
      return function("fn", {p0, roleParam("param1")}, roleBlock("body"));
    }
    case TO_GETFIELD: return getField(e("receiver"), "field");
    case TO_SETFIELD: return setField(e("receiver"), "field", e("value"));
    case TO_GETSLOT: return getSlot(e("receiver"), e("key"));
    case TO_SETSLOT: return setSlot(e("receiver"), e("key"), e("value"));
    case TO_CALL: return call(e("callee"), {e("arg0"), e("arg1")});
    case TO_TERNARY: return ternary(e("cond"), e("true"), e("false"));
    case TO_VAR: return var("v", e("init"));
    case TO_PARAM: return param("p", e("default"));
    case TO_CONST: return constDecl("c", e("value"));
    case TO_DECL_GROUP: return declGroup({roleVar("decl0"), roleVar("decl1")});
    case TO_DESTRUCTURE: return destructuring(DT_ARRAY, {roleVar("decl0"), roleVar("decl1")}, e("init"));
    // enumDecl takes literals, not Ids, so the values are labelled by hand with named; roleOf
    // gives "A" for the literal 1.
    case TO_ENUM: return enumDecl("E", {{"A", named(lit(1), "A")}, {"B", named(lit(2), "B")}});
    default:
      // A code placed between TO_NULLC and TO_MODEQ becomes a BinExpr unless it has a case above,
      // so the order of TreeOp matters here.
      if (TO_NULLC <= op && op <= TO_MODEQ)
        return bin(op, e("lhs"), e("rhs"));
      // The unary codes are matched as a range as well, with TO_DELETE tested on its own.
      if ((TO_NOT <= op && op <= TO_PAREN) || op == TO_DELETE)
        return un(op, e("arg"));
      {
        Node *n = empty(); // a mark or unknown code
        // The object is still an EmptyStatement and only its code is changed, so it must not be
        // cast by that code.
        n->_op = op;
        return n;
      }
  }
}
} // namespace sqtest
