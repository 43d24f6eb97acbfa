// Deduplication of data trees: every container reference of the tree is frozen, and equal small
// containers of scalars are shared. The walk keeps its own stack, so trees of any depth can be walked.
#include "sqbaselib_impl.h"
#include "sqtable.h"
#include <unordered_set>
#include <string.h>
#include <vector>

namespace
{
typedef sqvector<SQObjectPtr>::size_type vsize;

constexpr int kSlots = 4096;
constexpr SQInteger kMaxShared = 20; // containers with more entries are never shared
constexpr uint32_t kEmptyHash = 2166136261u;

uint32_t hash_word(uint32_t h, uint32_t w) { return (h ^ w) * 18428307u; }

// A handle as the words the binary comparison looks at: tag, flags, payload (a float by its 32 bits).
uint32_t hash_handle(uint32_t h, const tagSQObject &o)
{
  h = hash_word(h, uint32_t(o._type));
  h = hash_word(h, uint32_t(o._flags));
  const uint64_t raw = uint64_t(o._unVal.raw);
  h = hash_word(h, uint32_t(raw));
  return hash_word(h, o._type == OT_FLOAT ? 0u : uint32_t(raw >> 32));
}

int slot_of(uint32_t h) { return int((h ^ (h >> 19)) & (kSlots - 1)); }

int array_slot(const SQArray *a)
{
  uint32_t h = kEmptyHash;
  for (const SQObjectPtr &e : a->_values)
    h = hash_handle(h, e);
  return slot_of(h);
}

// Free nodes count by their tag alone: what else they hold is not part of the table.
uint32_t hash_node(uint32_t h, const SQTable::HashNode &n)
{
  if (!sq_key_in_use(n.key))
  {
    for (int i = 0; i < 8; i++)
      h = hash_word(h, i == 4 ? uint32_t(n.key._type) : 0u);
    return h;
  }
  return hash_handle(hash_handle(h, n.val), n.key);
}

int table_slot(const SQTable *t)
{
  uint32_t h = kEmptyHash;
  for (SQInteger i = 0; i < t->NodeCount(); i++)
    h = hash_node(h, t->_nodes[i]);
  return slot_of(h);
}

// The table comparison by layout: the same keys and values in the same nodes, chained the same way
// (chain links compared as node positions, since each table has its own node array).
bool tables_equal(const SQTable *a, const SQTable *b)
{
  if (a == b)
    return true;
  if (a->_usednodes != b->_usednodes || a->_classTypeId != b->_classTypeId || a->NodeCount() != b->NodeCount())
    return false;
  for (SQInteger i = 0; i < a->NodeCount(); i++)
  {
    const SQTable::HashNode &x = a->_nodes[i], &y = b->_nodes[i];
    if (sq_key_in_use(x.key) != sq_key_in_use(y.key))
      return false;
    if (!sq_key_in_use(x.key))
      continue;
    const SQInteger nx = x.next ? x.next - a->_nodes : -1, ny = y.next ? y.next - b->_nodes : -1;
    if (nx != ny || !sq_handles_identical(x.key, y.key) || !sq_handles_identical(x.val, y.val))
      return false;
  }
  return true;
}

bool is_container(const tagSQObject &o) { return sq_type(o) == OT_ARRAY || sq_type(o) == OT_TABLE; }

class SQDeduplicateShrinker
{
public:
  SQDeduplicateShrinker() : arraySlots(kSlots), tableSlots(kSlots) {}

  // Walks the tree under *root in the order a recursive walk would take.
  void shrink(SQObjectPtr *root)
  {
    enter(root);
    while (!frames.empty())
    {
      Frame &f = frames.back();
      SQObjectPtr *child = nextChild(f);
      if (child)
        enter(child);
      else
        leave();
    }
  }

private:
  struct Frame
  {
    SQObjectPtr *ref;
    SQCollectable *container;
    bool isArray;
    bool allScalar;
    int slot; // -1: too large to be shared
    SQInteger pos;
  };

  // Steps 1-4 of a container reference: freeze it, share an earlier equal one, or start its walk.
  void enter(SQObjectPtr *ref)
  {
    if (sq_type(*ref) == OT_ARRAY)
    {
      SQArray *a = _array(*ref);
      a->ShrinkIfSparse();
      ref->_flags |= SQOBJ_FLAG_IMMUTABLE;
      int slot = -1;
      if (a->Size() <= kMaxShared)
      {
        slot = array_slot(a);
        const SQObjectPtr &c = arraySlots[size_t(slot)];
        if (sq_type(c) == OT_ARRAY && _array(c)->IsBinaryEqual(a))
        {
          *ref = c;
          return;
        }
      }
      if (!onPath.insert(a).second)
        return; // a cycle
      frames.push_back({ref, a, true, true, slot, 0});
    }
    else if (sq_type(*ref) == OT_TABLE)
    {
      SQTable *t = _table(*ref);
      ref->_flags |= SQOBJ_FLAG_IMMUTABLE;
      int slot = -1;
      if (t->CountUsed() <= kMaxShared)
      {
        slot = table_slot(t);
        const SQObjectPtr &c = tableSlots[size_t(slot)];
        if (sq_type(c) == OT_TABLE && tables_equal(t, _table(c)))
        {
          *ref = c;
          return;
        }
      }
      if (!onPath.insert(t).second)
        return;
      frames.push_back({ref, t, false, true, slot, 0});
    }
  }

  // Step 5: the next element or value to walk into, noting what makes the container not all scalar.
  SQObjectPtr *nextChild(Frame &f)
  {
    if (f.isArray)
    {
      SQArray *a = static_cast<SQArray *>(f.container);
      while (f.pos < a->Size())
      {
        SQObjectPtr &e = a->_values[vsize(f.pos++)];
        if (sqbase::is_scalar(e))
          continue;
        f.allScalar = false;
        if (is_container(e))
          return &e;
      }
      return nullptr;
    }
    SQTable *t = static_cast<SQTable *>(f.container);
    while (f.pos < t->NodeCount())
    {
      SQTable::HashNode &n = t->_nodes[f.pos++];
      if (!sq_key_in_use(n.key))
        continue;
      if (sq_type(n.key) != OT_STRING || !sqbase::is_scalar(n.val))
        f.allScalar = false;
      if (is_container(n.val))
        return &n.val;
    }
    return nullptr;
  }

  // Step 6: the container is done; a small all-scalar one becomes the candidate of its slot.
  void leave()
  {
    const Frame f = frames.back();
    frames.pop_back();
    onPath.erase(f.container);
    if (f.slot >= 0 && f.allScalar)
      (f.isArray ? arraySlots : tableSlots)[size_t(f.slot)] = *f.ref;
  }

  std::vector<SQObjectPtr> arraySlots;
  std::vector<SQObjectPtr> tableSlots;
  // The containers on the current walk (arrays and tables alike: an object is only ever one of them).
  std::unordered_set<const SQCollectable *> onPath;
  std::vector<Frame> frames;
};
} // namespace

SQInteger sq_deduplicate_object(HSRAVODIZVM v, SQInteger idx)
{
  SQDeduplicateShrinker shrinker;
  shrinker.shrink(&stack_get(v, idx));
  return 0;
}
