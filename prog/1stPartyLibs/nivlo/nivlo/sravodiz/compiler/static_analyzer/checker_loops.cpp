// Loops, `switch`, `break` and `continue`. A loop body is walked twice: first with reports muted, so that the
// records at its start reflect an earlier iteration, then with reports on (the second walk is left out
// inside the muted walk of an enclosing loop, so every body has exactly one walk with reports on). Jumps
// merge the state where they stand into the scope where control goes on.
#include "checker_slots.h"
#include "checker_visitor.h"

namespace SQCompilation
{
namespace
{
// Sets reportsMuted for one walk and puts the previous value back.
class MutedPass
{
public:
  explicit MutedPass(bool &flag) : _flag(flag), _saved(flag) { flag = true; }
  ~MutedPass() { _flag = _saved; }
  MutedPass(const MutedPass &) = delete;
  MutedPass &operator=(const MutedPass &) = delete;

private:
  bool &_flag;
  bool _saved;
};
} // namespace

BreakableScope::BreakableScope(CheckerVisitor *v, Kind k, Statement *n, VarScope *loop, VarScope *exit) :
  kind(k), parent(v->currentLoop), node(n), loopScope(loop), exitScope(exit), visitor(v)
{
  v->currentLoop = this;
}

BreakableScope::~BreakableScope() { visitor->currentLoop = parent; }

void CheckerVisitor::visitWhileStatement(WhileStatement *loop)
{
  checkUnterminatedLoop(loop);
  checkEmptyWhileBody(loop);
  checkSuspiciousFormatting(loop->_body, loop);

  VarScope *const outer = currentScope;
  const bool nested = reportsMuted;
  loop->_cond->visit(this);
  VarScope *const body = outer->copy(arena, false);
  currentScope = body;
  {
    MutedPass muted(reportsMuted);
    BreakableScope record(this, BreakableScope::BSK_LOOP, loop, body, nullptr);
    loop->_body->visit(this);
  }
  if (!nested)
  {
    BreakableScope record(this, BreakableScope::BSK_LOOP, loop, body, outer);
    speculateIfConditionHeuristics(loop->_cond, body, outer, false);
    loop->_body->visit(this);
  }
  outer->merge(body, true);
  currentScope = outer;
  body->releaseChain();
}

void CheckerVisitor::visitDoWhileStatement(DoWhileStatement *loop)
{
  checkUnterminatedLoop(loop);

  VarScope *const outer = currentScope;
  const bool nested = reportsMuted;
  VarScope *const body = outer->copy(arena, false);
  currentScope = body;
  {
    MutedPass muted(reportsMuted);
    BreakableScope record(this, BreakableScope::BSK_LOOP, loop, body, nullptr);
    loop->_body->visit(this);
    loop->_cond->visit(this);
  }
  if (!nested)
  {
    BreakableScope record(this, BreakableScope::BSK_LOOP, loop, body, outer);
    loop->_body->visit(this);
    loop->_cond->visit(this);
  }
  // The body ran at least once.
  outer->copyFrom(body);
  currentScope = outer;
  body->releaseChain();
}

void CheckerVisitor::visitForStatement(ForStatement *loop)
{
  checkUnterminatedLoop(loop);
  checkVariableMismatchForLoop(loop);
  checkForLoopDirection(loop);
  checkSuspiciousFormatting(loop->_body, loop);

  VarScope *const outer = currentScope;
  const bool nested = reportsMuted;
  VarScope *const exit = outer->copy(arena, false);
  VarScope *const head = VarScope::make(arena, exit->owner, exit); // the loop variables
  currentScope = head;
  {
    NodeSlot slot(this, loop);
    if (loop->_init)
      loop->_init->visit(this);
    if (loop->_cond)
      loop->_cond->visit(this);
    walkScopedLoopBody(loop, loop->_body, loop->_modifier, loop->_cond, head, exit, nested);
  }
  closeScopedLoop(outer, head, exit);
}

void CheckerVisitor::visitForeachStatement(ForeachStatement *loop)
{
  checkUnterminatedLoop(loop);
  checkNullableContainer(loop);
  checkSuspiciousFormatting(loop->_body, loop);

  VarScope *const outer = currentScope;
  const bool nested = reportsMuted;
  VarScope *const exit = outer->copy(arena, false);
  VarScope *const head = VarScope::make(arena, exit->owner, exit);
  currentScope = head;
  for (VarDecl *var : {loop->_idx, loop->_val})
    if (var)
    {
      ValueRef *v = makeValueRef(makeSymbol(var, SK_ITERATION_VARIABLE));
      v->state = VS_UNKNOWN;
      declareSymbol(var->_name, v);
    }
  {
    NodeSlot slot(this, loop);
    loop->_container->visit(this);
    walkScopedLoopBody(loop, loop->_body, nullptr, nullptr, head, exit, nested);
  }
  closeScopedLoop(outer, head, exit);
}

// The muted pass walks a copy of the whole chain, merged back into the loop scope (and over the chain into
// the exit scope); the pass with reports walks the loop scope itself, `break` merging into the exit scope.
void CheckerVisitor::walkScopedLoopBody(LoopStatement *loop, Statement *body, Expr *modifier, Expr *cond,
  VarScope *head, VarScope *exit, bool nested)
{
  {
    VarScope *const pass = head->copy(arena, false);
    currentScope = pass;
    {
      MutedPass muted(reportsMuted);
      BreakableScope record(this, BreakableScope::BSK_LOOP, loop, pass, nullptr);
      body->visit(this);
      if (modifier)
        modifier->visit(this);
    }
    head->merge(pass, true);
    currentScope = head;
    pass->releaseChain();
  }
  if (nested)
    return;
  BreakableScope record(this, BreakableScope::BSK_LOOP, loop, head, exit);
  if (cond)
    speculateIfConditionHeuristics(cond, head, exit, false);
  body->visit(this);
  if (modifier)
    modifier->visit(this);
}

void CheckerVisitor::closeScopedLoop(VarScope *outer, VarScope *head, VarScope *exit)
{
  outer->merge(exit, true);
  head->parent = nullptr;
  head->checkUnusedSymbols(this);
  currentScope = outer;
  head->releaseChain();
  exit->releaseChain();
}

void CheckerVisitor::visitSwitchStatement(SwitchStatement *stmt)
{
  checkDuplicateSwitchCases(stmt);
  checkMissedBreak(stmt);

  VarScope *const scope = currentScope;
  stmt->_expr->visit(this);
  BreakableScope record(this, BreakableScope::BSK_SWITCH, stmt, nullptr, nullptr);
  // Every case body starts from the state before the switch; fall-through is not followed.
  std::vector<VarScope *> cases;
  auto walkCase = [&](Statement *body) {
    VarScope *const c = scope->copy(arena, false);
    currentScope = c;
    if (body)
      body->visit(this);
    cases.push_back(c);
  };
  for (SwitchCase &c : stmt->_cases)
  {
    c.val->visit(this);
    walkCase(c.stmt);
  }
  if (stmt->_defaultCase.stmt)
    walkCase(stmt->_defaultCase.stmt);
  currentScope = scope;
  for (VarScope *c : cases)
  {
    scope->merge(c, true);
    c->releaseChain();
  }
}

void CheckerVisitor::visitBreakStatement(BreakStatement *)
{
  // A switch record and the muted pass leave nothing to merge.
  if (currentLoop && currentLoop->kind == BreakableScope::BSK_LOOP && currentLoop->exitScope)
    currentLoop->exitScope->mergeUnbalanced(currentScope, true);
}

void CheckerVisitor::visitContinueStatement(ContinueStatement *)
{
  BreakableScope *loop = currentLoop;
  while (loop && loop->kind != BreakableScope::BSK_LOOP)
    loop = loop->parent;
  if (loop && loop->loopScope)
    loop->loopScope->mergeUnbalanced(currentScope, false);
}
} // namespace SQCompilation
