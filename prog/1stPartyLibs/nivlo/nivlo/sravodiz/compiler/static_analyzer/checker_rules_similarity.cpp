// Function similarity, assigned-expression similarity and return rules: sibling functions and sibling
// assignments that look copied, and functions whose returns do not keep what their name promises.
#include "checker_visitor.h"
#include "config.h"
#include "helper_visitors.h"
#include "naming.h"
#include "node_complexity_computer.h"
#include "node_diff_computer.h"
#include "sibling_fingerprint.h"
#include <string.h>
#include <algorithm>
#include <vector>

namespace SQCompilation
{
namespace
{
// Callers pass as limit the highest value their comparison needs, so a large tree does not have to
// be counted in full. The result is good for a threshold test, not as an exact size.
int32_t complexity_of(Node *n, int32_t limit)
{
  NodeComplexityComputer c;
  c.complexityLimit = limit;
  n->visit(&c);
  return c.complexity;
}

// The limit is one more than the largest difference a caller accepts, which keeps "too different"
// apart from the last accepted value once the count stops early.
int32_t difference_of(const Node *a, const Node *b, int32_t limit)
{
  NodeDiffComputer d;
  d.diffLimit = limit;
  d.stopPastLimit = true;
  return d.diffNodes(a, b);
}

// Candidates in order, each paired only with the later ones of its shape, and only when the fingerprints
// leave the pair within `maxDifference`: the pairs left out are past it anyway, and the pairs kept come in
// the order of the all-pairs loop.
struct Candidate
{
  Node *node;
  bool outer; // big enough to be compared with the later ones
};

template <typename PairCheck>
void for_each_close_later_pair(const std::vector<Candidate> &candidates, SiblingFingerprints &prints,
  int32_t maxDifference, PairCheck &&check)
{
  // Without an `outer` candidate no pair would be checked, so the sorting is skipped.
  if (candidates.size() < 2 ||
      std::none_of(candidates.begin(), candidates.end(), [](const Candidate &c) { return c.outer; }))
    return;
  std::vector<size_t> byShape(candidates.size());
  for (size_t i = 0; i < byShape.size(); ++i)
    byShape[i] = i;
  // The stable sort keeps equal shapes in index order, so whatever follows a candidate within its
  // class also comes later in the source. Shape classes 1, 0, 1 sort to indexes 1, 0, 2, and
  // candidate 0 then meets only candidate 2.
  std::stable_sort(byShape.begin(), byShape.end(),
    [&](size_t a, size_t b) { return prints.shapeClass(a) < prints.shapeClass(b); });
  std::vector<size_t> position(candidates.size());
  // The inverse of `byShape`: where each candidate landed, so the inner loop can start right after
  // it.
  for (size_t p = 0; p < byShape.size(); ++p)
    position[byShape[p]] = p;
  for (size_t i = 0; i < candidates.size(); ++i)
  {
    if (!candidates[i].outer)
      continue;
    // Runs to the end of the shape class. Only the earlier candidate has to be big enough; a later
    // one of any complexity can be its partner. The fingerprint test spares the costly tree
    // comparison.
    for (size_t p = position[i] + 1; p < byShape.size() && prints.shapeClass(byShape[p]) == prints.shapeClass(i); ++p)
      if (!prints.differMoreThan(i, byShape[p], maxDifference))
        check(candidates[i].node, candidates[byShape[p]].node);
  }
}

// Accepts a function itself or a variable declaration initialized directly with one. Other forms
// give null and are left out of the comparison.
FunctionExpr *function_of_candidate(Node *n)
{
  if (!n)
    return nullptr;
  if (n->op() == TO_FUNCTION)
    return static_cast<FunctionExpr *>(n);
  if (n->op() == TO_VAR)
  {
    Expr *init = static_cast<VarDecl *>(n)->_expr;
    if (init && init->op() == TO_FUNCTION)
      return static_cast<FunctionExpr *>(init);
  }
  return nullptr;
}

// Takes the value from a declaration, `=` or `<-`, but not from compound assignments. The result
// can be null for a declaration without an initializer, which the caller filters out.
Expr *assigned_expression(Statement *s)
{
  if (s->op() == TO_VAR)
    return static_cast<VarDecl *>(s)->_expr;
  if (s->op() != TO_EXPR_STMT)
    return nullptr;
  Expr *e = static_cast<ExprStatement *>(s)->_expr;
  if (e && (e->op() == TO_ASSIGN || e->op() == TO_NEWSLOT))
    return static_cast<BinExpr *>(e)->_rhs;
  return nullptr;
}

bool is_value_literal(const Expr *e)
{
  if (!e || e->op() != TO_LITERAL)
    return false;
  const LiteralKind k = static_cast<const LiteralExpr *>(e)->kind();
  return k == LK_STRING || k == LK_INT || k == LK_FLOAT || k == LK_BOOL;
}

bool promises_value(const char *name)
{
  if (hasAnyPrefix(name, function_should_return_something_prefix))
    return true;
  // Names that contain a constructor marker promise a result too, except those starting with
  // `set`, which may merely store a constructor.
  return (strstr(name, "_ctor") || strstr(name, "Ctor")) && strncmp(name, "set", 3) != 0;
}

// `nodeOf` gives the candidate node of one element of `items`.
template <typename Items, typename NodeOf>
void check_function_pairs(CheckerVisitor *checker, Items &items, NodeOf &&nodeOf)
{
  const int32_t threshold = checker->functionComplexityThreshold;
  std::vector<Candidate> candidates;
  SiblingFingerprints prints;
  for (auto &item : items)
    if (FunctionExpr *f = function_of_candidate(nodeOf(item)); f && f->_body)
    {
      // Candidates and fingerprints are matched by index, so each push here needs exactly one
      // `prints.add`, in the same order.
      candidates.push_back({f, complexity_of(f->_body, threshold) >= threshold});
      prints.add(f->_body);
    }
  for_each_close_later_pair(candidates, prints, 3, [&](Node *a, Node *b) {
    FunctionExpr *f = static_cast<FunctionExpr *>(a), *g = static_cast<FunctionExpr *>(b);
    const int32_t d = difference_of(f->_body, g->_body, 4);
    if (d > 3)
      return;
    // Larger functions may differ more: each point of difference needs one more full threshold of
    // complexity. With a complexity of twice the threshold, differences 1 and 2 are reported and 3
    // is not. As `d` is at most 3 here, counting up to three thresholds is enough.
    if (d == 0)
      checker->report(g, DI_DUPLICATE_FUNCTION, f->_name, g->_name);
    else if (complexity_of(f->_body, 3 * threshold) / threshold >= d)
      checker->report(g, DI_SIMILAR_FUNCTION, f->_name, g->_name);
  });
}
} // namespace

void CheckerVisitor::checkFunctionSimilarity(Block *block)
{
  if (reportsMuted)
    return;
  check_function_pairs(this, block->_statements, [](Statement *s) -> Node * { return s; });
}

void CheckerVisitor::checkFunctionSimilarity(TableExpr *table)
{
  if (reportsMuted)
    return;
  check_function_pairs(this, table->_members, [](TableMember &m) -> Node * { return m.value; });
}

void CheckerVisitor::checkAssignExpressionSimilarity(Block *block)
{
  if (reportsMuted)
    return;
  std::vector<Candidate> candidates;
  SiblingFingerprints prints;
  for (Statement *s : block->_statements)
    if (Expr *e = assigned_expression(s))
    {
      // Same scheme as for functions, with tighter bounds: at most 2 points of difference, each
      // paid for by one `assignComplexityDivisor` of complexity. The index pairing with `prints`
      // holds here too.
      candidates.push_back({e, complexity_of(e, assignComplexityThreshold) >= assignComplexityThreshold});
      prints.add(e);
    }
  for_each_close_later_pair(candidates, prints, 2, [&](Node *e, Node *other) {
    const int32_t d = difference_of(e, other, 3);
    if (d > 2)
      return;
    if (d == 0)
      report(other, DI_DUPLICATE_ASSIGNED_EXPR);
    else if (complexity_of(e, 2 * assignComplexityDivisor) / assignComplexityDivisor >= d)
      report(other, DI_SIMILAR_ASSIGNED_EXPR);
  });
}

void CheckerVisitor::checkFunctionReturns(FunctionExpr *f)
{
  if (reportsMuted || !f->_body)
    return;
  const bool written = f->_name && f->_name[0] != '(';
  // For a function without a written name, the name of the slot it is stored in is used instead.
  // It may be null, so the name rules below test it first.
  const char *name = written ? f->_name : findSlotNameInStack(f);
  // The name identifier where the function was written with one of its own.
  const Node *nameAt = written && f->_nameId ? static_cast<const Node *>(f->_nameId) : f;

  ReturnTypeResult result = FunctionReturnTypeEvaluator(this).evalStmt(f->_body);

  FunctionExitValueCollector exits;
  f->_body->visit(&exits);
  // Needs at least two exits, all with literals equal to the first. One exit that is not such a
  // literal, a variable for instance, silences the rule.
  if (exits.values.size() >= 2 && is_value_literal(exits.values[0]) &&
      std::all_of(exits.values.begin() + 1, exits.values.end(),
        [&](const Expr *e) { return is_value_literal(e) && equalChecker.check(exits.values[0], e); }))
    report(f, DI_FUNCTION_RETURNS_SAME_VALUE);

  uint32_t kinds = result.kinds;
  // Running off the end of the body counts as one more exit that returns nothing, next to the
  // kinds the return statements gave.
  if (!result.terminates)
    kinds |= RK_NOTHING;
  const bool looksBoolean = name && hasAnyPrefix(name, function_should_return_bool_prefix);

  if (kinds & RK_NOTHING)
  {
    // A boolean name is tested first and ends the check, so such a function gets this message
    // instead of the one about paths without a value.
    if (looksBoolean)
    {
      report(nameAt, DI_NAMED_LIKE_RETURN_BOOL, name);
      return;
    }
    // Null, boolean and call results are not in this mask: mixed with a bare end, they do not
    // trigger the missing-value report and go on to the name test below.
    const uint32_t valueKinds =
      RK_NUMBER | RK_STRING | RK_TABLE | RK_ARRAY | RK_FUNCTION | RK_UNDETERMINED | RK_THROW | RK_CLASS;
    if (kinds & valueKinds)
    {
      // A function that also throws is let through, and the return still skips the name test for
      // it.
      if (!(kinds & RK_THROW))
        report(f, DI_ALL_PATHS_RETURN_VALUE);
      return;
    }
    if (name && promises_value(name))
      report(f, DI_NAMED_LIKE_MUST_RETURN_RESULT, name);
    return;
  }
  // A throw returns nothing of another type: it does not break a boolean promise.
  if (looksBoolean && (kinds & ~(RK_NULL | RK_BOOL | RK_CALL | RK_UNDETERMINED | RK_THROW)))
  {
    report(nameAt, DI_NAMED_LIKE_RETURN_BOOL, name);
    return;
  }
  // Null, calls, undetermined values and throws fit beside any type, so they are masked out before
  // counting. Clearing the lowest set bit leaves something only if two or more kinds remain:
  // number and string is reported, number and null is not.
  const uint32_t typed = kinds & ~(RK_NULL | RK_CALL | RK_UNDETERMINED | RK_THROW);
  if (typed & (typed - 1))
    report(f, DI_RETURN_DIFFERENT_TYPES);
}
} // namespace SQCompilation
