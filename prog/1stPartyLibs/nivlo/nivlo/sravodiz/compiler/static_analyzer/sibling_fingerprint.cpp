#include "sibling_fingerprint.h"
#include <string.h>
#include <unordered_map>

namespace SQCompilation
{
namespace
{
constexpr uint32_t MAX_NODES = 512;
// Shape tokens other than a node's kind and list length (which keep the top bit clear): an absent child, the
// end of the budget, and a parameter with or without a default value; a kind not looked into is marked.
constexpr uint32_t ABSENT = 0x80000001u, CUT = 0x80000002u, DEFAULT_VALUE = 0x80000003u, NO_DEFAULT = 0x80000004u;
constexpr uint32_t OPAQUE = 0x40000000u;

uint32_t hash_bytes(const char *p, size_t n)
{
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i)
    h = (h ^ uint8_t(p[i])) * 16777619u;
  return h;
}

// Equal names give equal tokens (an absent name is its own token).
uint32_t name_token(const char *name) { return name ? hash_bytes(name, strlen(name)) | 1u : 0u; }

uint32_t mix64(uint64_t v) { return uint32_t((v * 0x9E3779B97F4A7C15ull) >> 32); }

// Literals equal for NodeEqualChecker::cmpLiterals give equal tokens: the kind in the top bits, a hash of
// the value below.
uint32_t literal_token(const LiteralExpr *l)
{
  uint32_t value = 0;
  switch (l->kind())
  {
    case LK_STRING: value = hash_bytes(l->_value.s, l->_length); break;
    case LK_INT: value = mix64(uint64_t(l->i())); break;
    case LK_FLOAT:
    {
      const float f = l->f();
      uint32_t bits = 0;
      if (f != 0.0f) // 0.0 and -0.0 are equal
        memcpy(&bits, &f, sizeof(bits));
      value = mix64(bits);
      break;
    }
    case LK_BOOL: value = l->b() ? 1u : 0u; break;
    default: break;
  }
  return (uint32_t(l->kind()) << 28) ^ (value & 0x0FFFFFFFu);
}

// Kinds are below 256; lists in the arena stay far below 2^22 elements.
uint32_t kind_token(const Node *n, uint32_t count = 0) { return uint32_t(n->op()) | ((count & 0x3FFFFFu) << 8); }
} // namespace

void SiblingFingerprints::shape(uint32_t token) { shapes.push_back(token); }

size_t SiblingFingerprints::add(const Node *n)
{
  Record r;
  r.shapeBegin = uint32_t(shapes.size());
  r.leafBegin = uint32_t(leaves.size());
  uint32_t budget = MAX_NODES;
  walk(n, budget);
  r.shapeEnd = uint32_t(shapes.size());
  r.leafEnd = uint32_t(leaves.size());
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint32_t i = r.shapeBegin; i < r.shapeEnd; ++i)
    h = (h ^ shapes[i]) * 0x100000001b3ull;
  r.hash = h;
  r.shapeClass = NO_CLASS;
  records.push_back(r);
  classified = false;
  return records.size() - 1;
}

bool SiblingFingerprints::sameShape(const Record &a, const Record &b) const
{
  const uint32_t length = a.shapeEnd - a.shapeBegin;
  return a.hash == b.hash && length == b.shapeEnd - b.shapeBegin &&
         memcmp(&shapes[a.shapeBegin], &shapes[b.shapeBegin], length * sizeof(uint32_t)) == 0;
}

// Each record joins the class of the first earlier record of exactly its shape (the hash only narrows the
// search), or opens a class of its own. Then each record keeps apart its leaves at the places where its class
// varies: the places where all agree add nothing to a count of differing leaves.
void SiblingFingerprints::classify()
{
  std::unordered_multimap<uint64_t, uint32_t> firstOfClass; // hash -> a record opening a class
  std::vector<uint32_t> firsts;                             // per class, the record that opened it
  for (Record &r : records)
  {
    r.shapeClass = NO_CLASS;
    const auto range = firstOfClass.equal_range(r.hash);
    for (auto it = range.first; it != range.second && r.shapeClass == NO_CLASS; ++it)
      if (sameShape(records[it->second], r))
        r.shapeClass = records[it->second].shapeClass;
    if (r.shapeClass == NO_CLASS)
    {
      r.shapeClass = uint32_t(firsts.size());
      firsts.push_back(uint32_t(&r - records.data()));
      firstOfClass.emplace(r.hash, firsts.back());
    }
  }
  // Equal shapes have equal leaf counts, at the same places.
  std::vector<std::vector<bool>> seen(firsts.size());
  for (const Record &r : records)
  {
    const Record &first = records[firsts[r.shapeClass]];
    std::vector<bool> &places = seen[r.shapeClass];
    places.resize(first.leafEnd - first.leafBegin, false);
    for (uint32_t k = 0; k < places.size(); ++k)
      if (leaves[r.leafBegin + k] != leaves[first.leafBegin + k])
        places[k] = true;
  }
  std::vector<std::vector<uint32_t>> places(firsts.size());
  for (size_t c = 0; c < firsts.size(); ++c)
    for (uint32_t k = 0; k < seen[c].size(); ++k)
      if (seen[c][k])
        places[c].push_back(k);
  varying.clear();
  varyingCount.assign(firsts.size(), 0);
  for (size_t c = 0; c < firsts.size(); ++c)
    varyingCount[c] = uint32_t(places[c].size());
  for (Record &r : records)
  {
    r.varyingBegin = uint32_t(varying.size());
    for (uint32_t k : places[r.shapeClass])
      varying.push_back(leaves[r.leafBegin + k]);
  }
  classified = true;
}

uint32_t SiblingFingerprints::shapeClass(size_t i)
{
  if (!classified)
    classify();
  return records[i].shapeClass;
}

bool SiblingFingerprints::differMoreThan(size_t i, size_t j, int32_t limit)
{
  if (shapeClass(i) != shapeClass(j))
    return true; // the first kind, length or presence that differs weighs 30 at least
  const uint32_t *a = varying.data() + records[i].varyingBegin, *b = varying.data() + records[j].varyingBegin;
  int32_t differing = 0;
  for (uint32_t k = 0, n = varyingCount[records[i].shapeClass]; k < n; ++k)
    if (a[k] != b[k] && ++differing > limit)
      return true;
  return false;
}

// Mirrors the parts NodeDiffComputer compares; a leaf stands for a part that adds at least 1 when it differs.
void SiblingFingerprints::walk(const Node *n, uint32_t &budget)
{
  if (!n)
  {
    shape(ABSENT);
    return;
  }
  if (budget == 0)
  {
    shape(CUT);
    return;
  }
  --budget;
  const TreeOp op = n->op();
  if (TO_NULLC <= op && op <= TO_MODEQ)
  {
    const BinExpr *b = static_cast<const BinExpr *>(n);
    shape(kind_token(n));
    walk(b->_lhs, budget);
    walk(b->_rhs, budget);
    return;
  }
  if ((TO_NOT <= op && op <= TO_PAREN) || op == TO_DELETE)
  {
    shape(kind_token(n));
    walk(static_cast<const UnExpr *>(n)->_arg, budget);
    return;
  }
  switch (op)
  {
    case TO_BLOCK:
    {
      const ArenaVector<Statement *> &statements = static_cast<const Block *>(n)->_statements;
      shape(kind_token(n, statements.size()));
      for (const Statement *s : statements)
        walk(s, budget);
      return;
    }
    case TO_EXPR_STMT:
      shape(kind_token(n));
      walk(static_cast<const ExprStatement *>(n)->_expr, budget);
      return;
    case TO_RETURN:
    case TO_YIELD:
    case TO_THROW:
      shape(kind_token(n));
      walk(static_cast<const TerminateStatement *>(n)->_arg, budget);
      return;
    case TO_IF:
    {
      const IfStatement *s = static_cast<const IfStatement *>(n);
      shape(kind_token(n));
      walk(s->_cond, budget);
      walk(s->_thenBranch, budget);
      walk(s->_elseBranch, budget);
      return;
    }
    case TO_WHILE:
      shape(kind_token(n));
      walk(static_cast<const WhileStatement *>(n)->_cond, budget);
      walk(static_cast<const WhileStatement *>(n)->_body, budget);
      return;
    case TO_DOWHILE:
      shape(kind_token(n));
      walk(static_cast<const DoWhileStatement *>(n)->_body, budget);
      walk(static_cast<const DoWhileStatement *>(n)->_cond, budget);
      return;
    case TO_FOR:
    {
      const ForStatement *s = static_cast<const ForStatement *>(n);
      shape(kind_token(n));
      walk(s->_init, budget);
      walk(s->_cond, budget);
      walk(s->_modifier, budget);
      walk(s->_body, budget);
      return;
    }
    case TO_FOREACH:
    {
      const ForeachStatement *s = static_cast<const ForeachStatement *>(n);
      shape(kind_token(n));
      walk(s->_idx, budget);
      walk(s->_val, budget);
      walk(s->_container, budget);
      walk(s->_body, budget);
      return;
    }
    case TO_BREAK:
    case TO_CONTINUE:
    case TO_EMPTY:
    case TO_BASE:
    case TO_ROOT_TABLE_ACCESS: shape(kind_token(n)); return;
    case TO_VAR:
    {
      const VarDecl *d = static_cast<const VarDecl *>(n);
      shape(kind_token(n));
      leaf(name_token(d->_name));
      leaf(d->_isAssignable ? 1u : 0u);
      walk(d->_expr, budget);
      return;
    }
    case TO_ID:
      shape(kind_token(n));
      leaf(name_token(static_cast<const Id *>(n)->name()));
      return;
    case TO_LITERAL:
      shape(kind_token(n));
      leaf(literal_token(static_cast<const LiteralExpr *>(n)));
      return;
    case TO_COMMA:
    case TO_ARRAY:
    {
      const ArenaVector<Expr *> &items = op == TO_COMMA ? static_cast<const CommaExpr *>(n)->_expressions
                                                        : static_cast<const ArrayExpr *>(n)->_initializers;
      shape(kind_token(n, items.size()));
      for (const Expr *e : items)
        walk(e, budget);
      return;
    }
    case TO_CODE_BLOCK_EXPR:
      shape(kind_token(n));
      walk(static_cast<const CodeBlockExpr *>(n)->_block, budget);
      return;
    case TO_INC:
    {
      const IncExpr *e = static_cast<const IncExpr *>(n);
      shape(kind_token(n));
      walk(e->_arg, budget);
      leaf(uint32_t(e->_form));
      leaf(uint32_t(e->_diff));
      return;
    }
    case TO_TABLE:
    {
      const TableExpr *t = static_cast<const TableExpr *>(n);
      shape(kind_token(n, t->_members.size()));
      for (const TableMember &m : t->_members)
      {
        walk(m.key, budget);
        walk(m.value, budget);
        leaf(m.flags & TMF_STATIC);
      }
      return;
    }
    case TO_FUNCTION:
    {
      const FunctionExpr *f = static_cast<const FunctionExpr *>(n);
      shape(kind_token(n, f->_parameters.size()));
      leaf(f->_name && f->_name[0] == '(' ? name_token("") : name_token(f->_name));
      for (const ParamDecl *p : f->_parameters)
      {
        leaf(name_token(p->_name));
        shape(p->_expr ? DEFAULT_VALUE : NO_DEFAULT); // the default values themselves are not looked into
      }
      walk(f->_body, budget);
      return;
    }
    case TO_GETFIELD:
    {
      const GetFieldExpr *e = static_cast<const GetFieldExpr *>(n);
      shape(kind_token(n));
      walk(e->_receiver, budget);
      leaf(name_token(e->_fieldName));
      leaf(e->_isNullable ? 1u : 0u);
      return;
    }
    case TO_GETSLOT:
    {
      const GetSlotExpr *e = static_cast<const GetSlotExpr *>(n);
      shape(kind_token(n));
      walk(e->_receiver, budget);
      walk(e->_key, budget);
      leaf(e->_isNullable ? 1u : 0u);
      return;
    }
    case TO_CALL:
    {
      const CallExpr *c = static_cast<const CallExpr *>(n);
      shape(kind_token(n, c->_args.size()));
      walk(c->_callee, budget); // two plain callees differ by their names alone, as two identifiers do
      for (const Expr *a : c->_args)
        walk(a, budget);
      leaf(c->_isNullable ? 1u : 0u);
      return;
    }
    case TO_TERNARY:
    {
      const TerExpr *t = static_cast<const TerExpr *>(n);
      shape(kind_token(n));
      walk(t->_cond, budget);
      walk(t->_trueBranch, budget);
      walk(t->_falseBranch, budget);
      return;
    }
    default: shape(kind_token(n) | OPAQUE); return;
  }
}
} // namespace SQCompilation
