// Statement sequence and loop rules: unreachable code, lost `do`, double assignments, formatting traps,
// duplicate and falling-through cases, mixed loop variables and loops that always leave.
#include "assign_scan_index.h"
#include "checker_visitor.h"
#include "helper_visitors.h"
#include "predicates.h"
#include <optional>
#include <stdio.h>
#include <string.h>

namespace SQCompilation
{
namespace
{
bool is_compound_assignment(TreeOp op) { return op >= TO_PLUSEQ && op <= TO_MODEQ; }

// The name a terminating statement is shown with, or null for any other statement.
const char *terminator_name(const Statement *s)
{
  switch (s->op())
  {
    case TO_RETURN: return "return";
    case TO_THROW: return "throw";
    case TO_BREAK: return "break";
    case TO_CONTINUE: return "continue";
    default: return nullptr;
  }
}

// The assignment an expression statement holds (`=` alone, or also the compound forms), or null.
const BinExpr *statement_assignment(const Statement *s, bool compound)
{
  if (s->op() != TO_EXPR_STMT)
    return nullptr;
  const Expr *e = static_cast<const ExprStatement *>(s)->_expr;
  if (e->op() == TO_ASSIGN || (compound && is_compound_assignment(e->op())))
    return static_cast<const BinExpr *>(e);
  return nullptr;
}

// The last statement of a body, through trailing blocks (empty statements count as statements here).
const Statement *last_statement(const Statement *s)
{
  while (s && s->op() == TO_BLOCK && !static_cast<const Block *>(s)->_statements.empty())
  {
    const ArenaVector<Statement *> &list = static_cast<const Block *>(s)->_statements;
    s = list[list.size() - 1];
  }
  return s;
}

// The variable a `for` initializer sets: `V = ...` or the declaration of V; null otherwise.
const char *for_loop_variable(const Node *init)
{
  if (!init)
    return nullptr;
  if (init->op() == TO_VAR)
    return static_cast<const VarDecl *>(init)->_name;
  if (init->op() == TO_ASSIGN)
  {
    const Expr *lhs = static_cast<const BinExpr *>(init)->_lhs;
    if (lhs->op() == TO_ID)
      return static_cast<const Id *>(lhs)->name();
  }
  return nullptr;
}

bool is_id_other_than(const Expr *e, const char *name)
{
  return e && e->op() == TO_ID && strcmp(static_cast<const Id *>(e)->name(), name) != 0;
}

bool is_id_named(const Expr *e, const char *name)
{
  return e && e->op() == TO_ID && strcmp(static_cast<const Id *>(e)->name(), name) == 0;
}

// A destructuring the parser made up (its initializer a generated name starting with "@" or "$"): no one wrote
// it where it stands.
bool is_generated_destructuring(const Statement *s)
{
  if (s->op() != TO_DESTRUCTURE)
    return false;
  const Expr *init = static_cast<const DestructuringDecl *>(s)->_initExpr;
  if (!init || init->op() != TO_ID)
    return false;
  const char first = static_cast<const Id *>(init)->name()[0];
  return first == '@' || first == '$';
}
} // namespace

void CheckerVisitor::checkUnreachableCode(Block *block)
{
  const ArenaVector<Statement *> &list = block->_statements;
  if (reportsMuted || list.size() < 2)
    return;
  // The last statement that is not an empty one (the count when there is none).
  uint32_t lastNonEmpty = list.size();
  // Counts down with `i` one above the index, because an unsigned index could not go below zero to
  // end the loop.
  for (uint32_t i = list.size(); i > 0; --i)
    if (list[i - 1]->op() != TO_EMPTY)
    {
      lastNonEmpty = i - 1;
      break;
    }
  for (uint32_t i = 1; i < list.size(); ++i)
  {
    const char *after = terminator_name(list[i - 1]);
    // A `break` after a terminator is tolerated, as in a case ending with `return x; break;`. The
    // scan goes on, so in `return; break; f()` the call is reported as coming after `break`.
    if (!after || list[i]->op() == TO_BREAK)
      continue;
    // Only empty statements follow, as in `return;;`, so there is no dead code worth a message.
    // Otherwise the first unreachable statement is reported and the rest of the block is left
    // alone.
    if (lastNonEmpty == list.size() || lastNonEmpty < i)
      return;
    report(list[i], DI_UNREACHABLE_CODE, after);
    return;
  }
}

void CheckerVisitor::checkForgottenDo(Block *block)
{
  if (reportsMuted)
    return;
  const ArenaVector<Statement *> &list = block->_statements;
  // Only direct neighbours count: a bare block with a `while` right after it looks like a `do`
  // loop whose keyword was lost. Any statement between them, even an empty one, prevents the
  // match.
  for (uint32_t i = 1; i < list.size(); ++i)
    if (list[i]->op() == TO_WHILE && list[i - 1]->op() == TO_BLOCK)
      report(list[i], DI_FORGOTTEN_DO);
}

void CheckerVisitor::checkAssignedTwice(Block *block)
{
  const ArenaVector<Statement *> &list = block->_statements;
  if (reportsMuted || list.size() < 2)
    return;
  // Long lists get an index built once, in place of a fresh scan from each assignment. Both ways
  // must yield the same `j`, so a change to `assignScanStops` has to be matched in the index.
  std::optional<AssignScanIndex> index;
  if (list.size() >= AssignScanIndex::MIN_STATEMENTS)
    index.emplace(list);
  for (uint32_t i = 0; i + 1 < list.size(); ++i)
  {
    // The first write may be compound, but the second must be a plain `=`, since `x += 1` uses the
    // value that the first one stored.
    const BinExpr *first = statement_assignment(list[i], true);
    if (!first)
      continue;
    const Expr *target = first->_lhs;
    uint32_t j = i + 1;
    if (index)
      j = index->scanEnd(i, target);
    else
      while (j < list.size() && !assignScanStops(list[j], target))
        ++j;
    // The scan ends at a read of the target, at a call, or at the second assignment.
    const BinExpr *second = j < list.size() ? statement_assignment(list[j], false) : nullptr;
    if (!second || !equalChecker.check(second->_lhs, target))
      continue;
    // The scan stops at the second assignment without telling whether its right side reads the
    // target. In `x = 1; x = x + 1` the first value is used, so nothing is reported.
    ExistsChecker readsTarget;
    readsTarget.deep = true;
    readsTarget.target = target;
    second->_rhs->visit(&readsTarget);
    bool keyChanges = false;
    // Equal slot expressions need not name the same slot. A key that changes itself, as in `t[i++]
    // = 1; t[i++] = 2`, or is changed between the two writes, as in `t[i] = 1; i = 2; t[i] = 3`,
    // makes the writes distinct.
    if (target->op() == TO_GETSLOT)
    {
      Expr *key = static_cast<const GetSlotExpr *>(target)->_key;
      ModificationChecker inKey;
      key->visit(&inKey);
      keyChanges = inKey.found;
      for (uint32_t k = i + 1; k < j && !keyChanges; ++k)
      {
        CheckModificationVisitor between;
        between.deep = true;
        between.target = key;
        list[k]->visit(&between);
        keyChanges = between.result;
      }
    }
    if (!readsTarget.result && !keyChanges)
      report(second, DI_ASSIGNED_TWICE);
  }
}

void CheckerVisitor::checkAssignedBack(Block *block)
{
  if (reportsMuted)
    return;
  // The last copy seen, both null when the previous statement was not one. They are set and
  // cleared together, so testing `destination` alone also covers `source`.
  const Expr *source = nullptr, *destination = nullptr;
  const auto copyFromDeclaration = [&](const VarDecl *decl) {
    source = decl->_expr ? deparen(decl->_expr) : nullptr;
    destination = decl->_expr ? decl->_nameId : nullptr;
  };
  for (Statement *s : block->_statements)
  {
    switch (s->op())
    {
      // Empty statements keep the remembered copy; any other statement that is not a single
      // declaration or a plain `=` clears it, so only neighbouring copies are compared.
      case TO_EMPTY: continue;
      case TO_VAR: copyFromDeclaration(static_cast<const VarDecl *>(s)); continue;
      case TO_DECL_GROUP:
        if (static_cast<const DeclGroup *>(s)->_decls.size() == 1)
          copyFromDeclaration(static_cast<const DeclGroup *>(s)->_decls[0]);
        else
          source = destination = nullptr;
        continue;
      default: break;
    }
    const BinExpr *assignment = statement_assignment(s, false);
    if (!assignment)
    {
      source = destination = nullptr;
      continue;
    }
    const Expr *d = deparen(assignment->_lhs), *v = deparen(assignment->_rhs);
    // After `a = b` the destination is `a` and the source `b`. The next `b = a` has value `a` and
    // target `b`, so both comparisons hold and it is reported.
    if (destination && equalChecker.check(destination, v) && equalChecker.check(source, d))
      report(assignment, DI_ASSIGNED_BACK);
    source = v;
    destination = d;
  }
}

void CheckerVisitor::checkSuspiciousFormatting(Statement *body, Statement *owner)
{
  if (reportsMuted || !body || body->op() != TO_BLOCK)
    return;
  const Block *block = static_cast<const Block *>(body);
  if (block->_statements.size() != 1)
    return;
  // A block with exactly the span of its single statement was wrapped round it without braces.
  // Braced bodies have a wider span and are left alone.
  const SourceSpan &inner = block->_statements[0]->sourceSpan(), &outer = block->sourceSpan();
  // Braces make the block wider than its one statement.
  if (inner.beginLine != outer.beginLine || inner.beginColumn != outer.beginColumn ||
      inner.endLine != outer.endLine || inner.endColumn != outer.endColumn)
    return;
  // Reported when the body stands on a later line but is not indented deeper than its owner. On
  // the owner's own line the column says nothing.
  if (body->lineStart() == owner->lineStart() || body->columnStart() > owner->columnStart())
    return;
  // A branch of an `if` («else if»), directly or through the block wrapped round it.
  int seen = 0;
  bool inIf = false;
  for (auto slot = nodeStack.rbegin(); slot != nodeStack.rend() && seen < 2; ++slot)
  {
    // Table member slots hold a member and not a node, so they are skipped before `n` is read.
    // Just the two nearest nodes are looked at.
    if (slot->sst == SST_TABLE_MEMBER)
      continue;
    ++seen;
    inIf = inIf || slot->n->op() == TO_IF;
  }
  if (seen == 2 && inIf)
    return;
  report(body, DI_SUSPICIOUS_FORMATTING);
}

void CheckerVisitor::checkSuspiciousFormattingOfStetementSequence(Statement *previous, Statement *next)
{
  // Muted walks are dropped by report() itself.
  if (!previous || is_generated_destructuring(previous) || is_generated_destructuring(next))
    return;
  // Neighbours either share a line or start in the same column. A pair that does neither is
  // reported at the later statement, with both line numbers in the message.
  if (next->lineStart() == previous->lineStart() || next->columnStart() == previous->columnStart())
    return;
  char first[16], second[16];
  snprintf(first, sizeof(first), "%d", previous->lineStart());
  snprintf(second, sizeof(second), "%d", next->lineStart());
  report(next, DI_INVALID_INDENTATION, first, second);
}

void CheckerVisitor::checkDuplicateSwitchCases(SwitchStatement *stmt)
{
  const ArenaVector<SwitchCase> &cases = stmt->_cases;
  if (reportsMuted || cases.size() < 2)
    return;
  // The later case is the one reported, once for each earlier equal value: with three equal cases
  // the second is reported once and the third twice.
  for (uint32_t j = 1; j < cases.size(); ++j)
    for (uint32_t i = 0; i < j; ++i)
      if (equalChecker.check(cases[i].val, cases[j].val))
        report(cases[j].val, DI_DUPLICATE_CASE);
}

void CheckerVisitor::checkMissedBreak(SwitchStatement *stmt)
{
  if (reportsMuted)
    return;
  const ArenaVector<SwitchCase> &cases = stmt->_cases;
  FunctionReturnTypeEvaluator evaluator(this);
  for (uint32_t i = 0; i < cases.size(); ++i)
  {
    const Statement *body = cases[i].stmt;
    // A case with no body, or one whose paths all end in a return or throw according to the
    // evaluator, has nothing to fall through.
    if (!body || evaluator.evalStmt(body).terminates)
      continue;
    const Statement *last = unwrapBodyNonEmpty(body);
    // A `continue` leaves the case as surely as a `break`: nothing falls through.
    if (!last || last->op() == TO_BREAK || last->op() == TO_CONTINUE)
      continue;
    // The last case has nothing to fall into unless the switch has a default.
    if (i + 1 == cases.size() && !stmt->_defaultCase.stmt)
      continue;
    // Points at the innermost last statement, the place where the `break` would go, rather than at
    // the start of the case.
    report(last_statement(body), DI_MISSED_BREAK);
  }
}

void CheckerVisitor::checkVariableMismatchForLoop(ForStatement *loop)
{
  if (reportsMuted)
    return;
  const char *v = for_loop_variable(loop->_init);
  if (!v)
    return;
  // The operator range doubles as the guard for the cast to BinExpr below, so it must cover binary
  // nodes only.
  if (const Expr *cond = loop->_cond; cond && cond->op() >= TO_OROR && cond->op() <= TO_SUB)
  {
    const BinExpr *test = static_cast<const BinExpr *>(cond);
    // With loop variable `i`, the condition `j < n` is reported, while `n > i` passes because the
    // right side names it. A left side that is not a plain identifier is not judged.
    if (is_id_other_than(test->_lhs, v) && !is_id_named(test->_rhs, v))
      report(cond, DI_MISMATCH_LOOP_VARIABLE);
  }
  if (const Expr *mod = loop->_modifier)
  {
    // Stays null for other kinds of modifier, such as a call, and `is_id_other_than` answers false
    // for null. Writes to a field or slot are not judged either.
    const Expr *written = nullptr;
    if (mod->op() == TO_ASSIGN || is_compound_assignment(mod->op()))
      written = static_cast<const BinExpr *>(mod)->_lhs;
    else if (mod->op() == TO_INC)
      written = static_cast<const IncExpr *>(mod)->_arg;
    if (is_id_other_than(written, v))
      report(mod, DI_MISMATCH_LOOP_VARIABLE);
  }
}

void CheckerVisitor::checkUnterminatedLoop(LoopStatement *loop)
{
  if (reportsMuted || !loop->_body)
    return;
  LoopTerminatorCollector collector;
  loop->_body->visit(&collector);
  // One `continue` in the body is enough to silence the rule, because it can start another round
  // before the terminator is reached.
  if (!collector.hasContinue && collector.terminated && collector.terminator)
    report(collector.terminator, DI_UNCONDITIONAL_TERMINATED_LOOP, terminator_name(collector.terminator));
}
} // namespace SQCompilation
