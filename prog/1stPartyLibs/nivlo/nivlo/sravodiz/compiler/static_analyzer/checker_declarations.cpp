// The visits that open scopes and declare names: blocks, functions and parameters, `local`, `let`, `const`,
// `enum` and destructuring, `try`/`catch`, table and class literals; and the reads and writes of names.
#include "checker_slots.h"
#include "checker_visitor.h"
#include "predicates.h"
#include <ctype.h>
#include <string.h>

namespace SQCompilation
{
namespace
{
bool is_null_literal(const Expr *e) { return e && e->op() == TO_LITERAL && static_cast<const LiteralExpr *>(e)->isNull(); }

bool is_compound_assignment(TreeOp op) { return op >= TO_PLUSEQ && op <= TO_MODEQ; }

bool is_ident_char(char c) { return isalnum((unsigned char)c) || c == '_'; }

// The word at p (not past end) followed by the end or a character that cannot continue a name.
bool word_at(const char *p, const char *end, const char *word)
{
  const size_t n = strlen(word);
  if (size_t(end - p) < n || memcmp(p, word, n) != 0)
    return false;
  return p + n == end || !is_ident_char(p[n]);
}
} // namespace

void CheckerVisitor::visitBlock(Block *block)
{
  if (!reportsMuted)
  {
    checkForgottenDo(block);
    checkUnreachableCode(block);
    checkAssignedTwice(block);
  }
  checkAssignedBack(block);
  if (!reportsMuted)
  {
    checkFunctionSimilarity(block);
    checkAssignExpressionSimilarity(block);
  }

  VarScope *const saved = currentScope;
  VarScope *const scope = VarScope::make(arena, saved ? saved->owner : nullptr, saved);
  currentScope = scope;
  {
    NodeSlot slot(this, block);
    Statement *previous = nullptr;
    for (Statement *s : block->_statements)
    {
      s->visit(this);
      scope->evalId++;
      if (s->op() != TO_EMPTY)
      {
        checkSuspiciousFormattingOfStetementSequence(previous, s);
        previous = s;
      }
    }
  }
  scope->parent = nullptr; // its release leaves the enclosing chain alone
  scope->checkUnusedSymbols(this);
  currentScope = saved;
  scope->releaseChain();
}

void CheckerVisitor::visitFunctionExpr(FunctionExpr *f)
{
  NodeSlot slot(this, f);
  VarScope *const outer = currentScope;
  // The body may run at any later time: outer variables are unknown there. The copy is made before the
  // function's own name is declared, so the name is not visible in the body's chain.
  VarScope *const closure = outer->copy(arena, true);
  VarScope *const scope = VarScope::make(arena, f, closure);
  // A surrogate name («(file.nut:12)», given to an anonymous function) cannot be written in script text, so
  // no read ever finds it: it is left out, or every copy of the chain would carry one entry per function.
  if (f->_name && f->_name[0] != '(')
  {
    ValueRef *own = makeValueRef(makeSymbol(f, SK_FUNCTION, true));
    own->state = VS_DECLARED;
    declareSymbol(f->_name, own);
  }

  FunctionInfo *const savedInfo = currentInfo;
  BreakableScope *const savedLoop = currentLoop; // jumps never leave a function body
  currentLoop = nullptr;
  pushFunctionScope(scope, f);
  currentInfo = functionInfos[f];
  SQ_COMPILER_CHECK(currentInfo, "newInfo");
  if (!reportsMuted)
    checkFunctionReturns(f);
  f->visitChildren(this);
  if (savedInfo)
    savedInfo->joinModifiable(currentInfo);
  scope->checkUnusedSymbols(this);
  currentInfo = savedInfo;
  currentLoop = savedLoop;
  currentScope = outer;
  scope->releaseChain(); // the function scope and the copied chain
}

void CheckerVisitor::visitParamDecl(ParamDecl *p)
{
  Visitor::visitParamDecl(p);
  ValueRef *v = makeValueRef(makeSymbol(p, SK_PARAMETER, p->_isVararg));
  v->state = VS_UNKNOWN;
  if (is_null_literal(p->_expr))
    v->flagsPositive = VF_NULL;
  declareSymbol(p->_name, v);
  SQ_COMPILER_CHECK(currentInfo, "currentInfo");
  // Filled on the walk with reports on: a function met first in a muted loop pass gets its list later.
  if (!reportsMuted)
    currentInfo->parameters.push_back(normalizeParamName(p->_name, nullptr));
}

void CheckerVisitor::visitVarDecl(VarDecl *d)
{
  Visitor::visitVarDecl(d);
  if (!d->_isDestructured)
    checkBindingNameMismatch(d);
  if (!d->_isAssignable)
    checkLetFunctionStyle(d);

  ValueRef *v = makeValueRef(makeSymbol(d, d->_isAssignable ? SK_VARIABLE : SK_BINDING));
  Expr *init = const_cast<Expr *>(deparenStatic(d->_expr));
  ValueRef *initValue = findValueForExpr(init);
  if (initValue)
    v->externalValue = initValue->externalValue;
  Expr *e = maybeEval(d->_expr);
  if (d->_isDestructured)
  {
    // The initializer of a destructured name is its default; the real value comes with the declaration.
    v->state = VS_UNKNOWN;
    if (is_null_literal(e))
      v->flagsPositive = VF_NULL;
  }
  else
  {
    v->state = VS_INITIAL;
    v->expression = e ? e : &nullLiteral;
    if (!e || is_null_literal(e))
      v->flagsPositive = VF_NULL;
  }
  if (init && init->op() == TO_ID && initValue)
  {
    v->sourceValue = initValue;
    v->sourceEvalIndex = initValue->evalIndex;
    v->flagsPositive = initValue->flagsPositive;
    v->flagsNegative = initValue->flagsNegative;
  }
  declareSymbol(d->_name, v);
  astValues[d] = v;
}

void CheckerVisitor::checkBindingNameMismatch(VarDecl *d)
{
  if (reportsMuted || d->_isDestructured)
    return;
  const Expr *init = deparenStatic(d->_expr);
  if (!init || init->op() != TO_FUNCTION)
    return;
  const FunctionExpr *f = static_cast<const FunctionExpr *>(init);
  if (f->_name && f->_name[0] != '(' && strcmp(f->_name, d->_name) != 0)
    report(f, DI_BINDING_AND_FUNCTION_NAME, d->_name, f->_name);
}

void CheckerVisitor::checkLetFunctionStyle(VarDecl *d)
{
  if (reportsMuted || d->_isAssignable)
    return;
  const char *line = _ctx.findLine(d->lineStart());
  if (!line || d->columnStart() < 0)
    return;
  const char *const end = _ctx.sourceText() + _ctx.sourceSize();
  const char *lineEnd = line;
  while (lineEnd < end && *lineEnd != '\n')
    ++lineEnd;
  if (lineEnd - line < d->columnStart())
    return;
  const char *p = line + d->columnStart();
  if (!word_at(p, end, "let"))
    return;
  for (p += 3; p < end && (*p == ' ' || *p == '\t'); ++p)
  {}
  if (word_at(p, end, "function"))
    report(d, DI_LET_FUNCTION_STYLE, "function");
  else if (word_at(p, end, "class"))
    report(d, DI_LET_FUNCTION_STYLE, "class");
}

void CheckerVisitor::visitConstDecl(ConstDecl *c)
{
  if (c->_isGlobal)
    putIntoGlobalNamesMap(declaredGlobals, DI_GLOBAL_ID_REDEF, c->_name, c);
  ValueRef *v = makeValueRef(makeSymbol(c, SK_CONST, c->_isGlobal));
  v->state = VS_INITIAL;
  v->expression = c->_value;
  declareSymbol(c->_name, v);
  Visitor::visitConstDecl(c);
}

void CheckerVisitor::visitEnumDecl(EnumDecl *e)
{
  if (e->_isGlobal)
    putIntoGlobalNamesMap(declaredGlobals, DI_GLOBAL_ID_REDEF, e->_name, e);
  ValueRef *v = makeValueRef(makeSymbol(e, SK_ENUM, e->_isGlobal));
  v->state = VS_DECLARED;
  declareSymbol(e->_name, v);
  // «Enum.Entry» expressions have this dotted name: they find the entry's value.
  const size_t enumLength = strlen(e->_name);
  for (EnumConst &c : e->_consts)
  {
    const size_t constLength = strlen(c.id);
    char *name = reinterpret_cast<char *>(arena->allocate(enumLength + constLength + 2));
    memcpy(name, e->_name, enumLength);
    name[enumLength] = '.';
    memcpy(name + enumLength + 1, c.id, constLength + 1);
    ValueRef *entry = makeValueRef(makeSymbol(&c, SK_ENUM_CONST, e->_isGlobal));
    entry->state = VS_INITIAL;
    entry->expression = c.val;
    declareSymbol(name, entry);
    c.val->visit(this);
  }
}

void CheckerVisitor::visitDestructuringDecl(DestructuringDecl *d)
{
  if (!reportsMuted)
    checkAccessNullable(d);
  Visitor::visitDestructuringDecl(d);
  const ValueRef *v = findValueForExpr(d->_initExpr);
  if (v && (v->state == VS_ASSIGNED || v->state == VS_INITIAL) && v->externalValue)
    destructureHostValue(d, v->externalValue->value);
}

void CheckerVisitor::visitTryStatement(TryStatement *t)
{
  VarScope *const saved = currentScope;
  VarScope *const tryScope = saved->copy(arena, false);
  currentScope = tryScope;
  t->_tryStmt->visit(this);
  for (CatchClause &c : t->_catches)
  {
    VarScope *const pre = saved->copy(arena, false); // the state before the `try`
    VarScope *const catchScope = VarScope::make(arena, pre->owner, pre);
    currentScope = catchScope;
    if (c.exceptionType)
      c.exceptionType->visit(this);
    ValueRef *ex = makeValueRef(makeSymbol(c.exceptionId, SK_EXCEPTION));
    ex->state = VS_UNKNOWN;
    declareSymbol(c.exceptionId->name(), ex);
    c.exceptionId->visit(this); // the exception name always counts as used
    c.body->visit(this);
    tryScope->merge(pre, true);
    catchScope->releaseChain(); // and pre's chain
  }
  saved->copyFrom(tryScope);
  tryScope->releaseChain();
  currentScope = saved;
}

void CheckerVisitor::visitTableExpr(TableExpr *t)
{
  if (!reportsMuted)
    checkFunctionSimilarity(t);
  for (TableMember &m : t->_members)
  {
    NodeSlot slot(this, &m);
    if (!reportsMuted)
      checkKeyNameMismatch(m.key, m.value);
    m.key->visit(this);
    m.value->visit(this);
  }
}

void CheckerVisitor::visitClassExpr(ClassExpr *c)
{
  NodeSlot slot(this, c);
  if (c->_classKey)
    c->_classKey->visit(this);
  if (c->_classBase)
    c->_classBase->visit(this);
  visitTableExpr(c);
}

void CheckerVisitor::visitId(Id *id)
{
  ValueRef *v = findValueInScopes(id->name());
  if (!v)
    return;
  SymbolInfo *info = v->info;
  const Expr *p = nullptr;
  if (!nodeStack.empty() && nodeStack.back().sst == SST_NODE)
  {
    const Node *top = nodeStack.back().n;
    if (top->op() == TO_EXPR_STMT)
      top = static_cast<const ExprStatement *>(top)->_expr;
    if (top && top->isExpression())
      p = static_cast<const Expr *>(top);
  }
  const bool assignment =
    p && (p->op() == TO_ASSIGN || is_compound_assignment(p->op())) && static_cast<const BinExpr *>(p)->_lhs == id;
  const bool wasAssigned = v->assigned;
  if (assignment)
  {
    bool found = info->usedAfterAssign;
    if (!found)
    {
      // «x = x + 1» reads x.
      ExistsChecker exists;
      exists.deep = true;
      exists.target = id;
      static_cast<const BinExpr *>(p)->_rhs->visit(&exists);
      found = exists.result;
    }
    info->used = info->used || found;
    v->assigned = true;
    v->lastAssigneeScope = currentScope;
    info->usedAfterAssign = false;
    if (p->op() == TO_ASSIGN)
      return;
  }
  info->used = true;
  if (wasAssigned)
  {
    info->usedAfterAssign = true;
    v->assigned = p && is_compound_assignment(p->op());
  }
}

void CheckerVisitor::visitLiteralExpr(LiteralExpr *l)
{
  if (!reportsMuted && l->kind() == LK_STRING)
    checkForgotSubst(l);
}
} // namespace SQCompilation
