/*
 * Narrows the search for the end of an assignment scan by hash, then confirms each candidate with
 * the full comparison. The constructor walks each statement once, recording calls and expression
 * hashes; `scanEnd` looks up the target's hash and runs `assignScanStops` on the matches before
 * the next call. Two different expressions sharing a hash cost only an extra check, but equal ones
 * hashing apart would hide a stop. The index refers to the statement list, which must outlive it
 * and stay unchanged.
 */
#include "assign_scan_index.h"
#include "helper_visitors.h"
#include "node_equal_checker.h"
#include <algorithm>
#include <string.h>

namespace SQCompilation
{
namespace
{
uint64_t mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001b3ull; }

uint64_t bytes_hash(uint64_t h, const char *s, size_t n)
{
  for (size_t i = 0; i < n; ++i)
    h = mix(h, uint8_t(s[i]));
  return h;
}

// Equal expressions (NodeEqualChecker) hash alike: the kind, names, literal values and the receivers and keys
// of accesses a few levels down; everything else is left out.
uint64_t expr_hash(const Expr *e, int depth = 0)
{
  uint64_t h = mix(0xcbf29ce484222325ull, e->op());
  // Bounds the cost of long access chains. The expression at depth 9 adds only its kind, so chains
  // that differ further down share a hash and are told apart by the full comparison.
  if (depth > 8)
    return h;
  switch (e->op())
  {
    case TO_ID:
    {
      const char *name = static_cast<const Id *>(e)->name();
      return name ? bytes_hash(h, name, strlen(name)) : h;
    }
    case TO_GETFIELD:
    {
      const GetFieldExpr *f = static_cast<const GetFieldExpr *>(e);
      if (f->_fieldName)
        h = bytes_hash(h, f->_fieldName, strlen(f->_fieldName));
      return mix(h, expr_hash(f->_receiver, depth + 1));
    }
    case TO_GETSLOT:
    {
      const GetSlotExpr *s = static_cast<const GetSlotExpr *>(e);
      return mix(mix(h, expr_hash(s->_receiver, depth + 1)), expr_hash(s->_key, depth + 1));
    }
    case TO_LITERAL:
    {
      const LiteralExpr *l = static_cast<const LiteralExpr *>(e);
      h = mix(h, uint64_t(l->kind()));
      if (l->kind() == LK_STRING)
        return bytes_hash(h, l->s(), l->_length);
      if (l->kind() == LK_INT)
        return mix(h, uint64_t(l->i()));
      return h; // floats compare numerically (0.0 equals -0.0)
    }
    default: return h;
  }
}

// The hashes of the expressions a statement's children hold, as the scan sees them: calls are noted and not
// entered, function bodies are left out.
class ExprHashCollector : public Visitor
{
public:
  // Expressions inside a call need no hashes, because the call already makes its statement a stop
  // for every target.
  void visitCallExpr(CallExpr *) override { call = true; }
  void visitFunctionExpr(FunctionExpr *) override {}
  void visitExpr(Expr *e) override
  {
    visitNode(e);
    hashes.push_back(expr_hash(e));
  }

  bool call = false;
  std::vector<uint64_t> hashes;
};

// Null for anything but a plain `=` standing as its own statement; `x += 1` has another operator
// and is left to the finder.
const BinExpr *plain_assignment(const Statement *s)
{
  if (s->op() != TO_EXPR_STMT)
    return nullptr;
  const Expr *e = static_cast<const ExprStatement *>(s)->_expr;
  return e->op() == TO_ASSIGN ? static_cast<const BinExpr *>(e) : nullptr;
}
} // namespace

bool assignScanStops(Statement *s, const Expr *target)
{
  NodeEqualChecker equal;
  if (const BinExpr *assignment = plain_assignment(s); assignment && equal.check(assignment->_lhs, target))
    return true;
  AssignSeqTerminatorFinder finder;
  finder.target = target;
  s->visitChildren(&finder);
  return finder.found || finder.callFound;
}

// The call table has one slot more than there are statements, and every slot starts at the
// statement count, meaning that no call follows.
AssignScanIndex::AssignScanIndex(const ArenaVector<Statement *> &statements) :
  _statements(statements), _firstCall(statements.size() + 1, statements.size())
{
  ExprHashCollector collector;
  for (uint32_t j = 0; j < statements.size(); ++j)
  {
    collector.call = false;
    collector.hashes.clear();
    statements[j]->visitChildren(&collector);
    if (collector.call)
      _firstCall[j] = j;
    // Removing duplicates enters a statement once per hash, even for `x = x + 1`, which holds `x`
    // twice. As j only grows, each list is ascending, which the binary search in `scanEnd` relies
    // on.
    std::sort(collector.hashes.begin(), collector.hashes.end());
    collector.hashes.erase(std::unique(collector.hashes.begin(), collector.hashes.end()), collector.hashes.end());
    for (uint64_t h : collector.hashes)
      _byHash[h].push_back(j);
  }
  // Carries each call back to the statements before it. With four statements and a call only in
  // statement 2, {4,4,2,4,4} becomes {2,2,2,4,4}.
  for (uint32_t j = statements.size(); j > 0; --j)
    _firstCall[j - 1] = std::min(_firstCall[j - 1], _firstCall[j]);
}

uint32_t AssignScanIndex::scanEnd(uint32_t from, const Expr *target) const
{
  // `from` must be a valid statement index; for the last statement this reads the extra slot and
  // gives the statement count.
  const uint32_t call = _firstCall[from + 1];
  const auto found = _byHash.find(expr_hash(target));
  if (found == _byHash.end())
    return call;
  const std::vector<uint32_t> &candidates = found->second;
  // Starts strictly after `from`, so the assignment does not stop its own scan, and ends at the
  // call, beyond which no candidate could be the first stop.
  for (auto it = std::upper_bound(candidates.begin(), candidates.end(), from); it != candidates.end() && *it < call; ++it)
    if (assignScanStops(_statements[*it], target))
      return *it;
  return call;
}
} // namespace SQCompilation
