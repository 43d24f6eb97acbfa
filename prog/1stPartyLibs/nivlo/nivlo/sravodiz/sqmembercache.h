// The member caches of call sites that take a method by a literal name (`o.name(...)`): where the name was
// last found in the receiver's member table (an instance's class members, or a table's own slots), as a
// node index. One table of hints serves every call site, indexed by the site's address. A hint is only a
// guess: each use checks that the node still holds that very key, so a class or table changed since, a
// different receiver through the same site, two sites sharing a slot or a table freed and made again only
// cost a lookup, and the member found is always the one the full lookup finds. Nothing is cached for a
// name the receiver lacks: that read takes the full lookup (metamethods, type methods, the error). Also
// here: the field read of GET_LITERAL on an instance when its cache word already names the field.
#pragma once
#include "sqclass.h"
#include "sqinstruction.h"
#include "sqliteralcache.h"
#include <atomic>
#include <string.h>

namespace sqmembercache
{
constexpr unsigned SLOT_BITS = 12;
constexpr unsigned SLOT_COUNT = 1u << SLOT_BITS;

// Shared by every VM family of the process (the relaxed atomics keep other threads' families apart; a hint
// read from another thread's write is checked like any other).
extern std::atomic<SQUnsignedInteger32> node_hints[SLOT_COUNT];

inline std::atomic<SQUnsignedInteger32> &hint_for(const SQInstruction *site)
{
  return node_hints[(uintptr_t(site) / sizeof(SQInstruction)) & (SLOT_COUNT - 1)];
}

// The node of key in t, found along the key's chain; the hint is rewritten to it. Null when t lacks the key.
SQTable::HashNode *find_node_slow(const SQTable *t, const tagSQObject &key, std::atomic<SQUnsignedInteger32> &hint);

inline SQTable::HashNode *find_node(const SQTable *t, const tagSQObject &key, std::atomic<SQUnsignedInteger32> &hint)
{
  const SQUnsignedInteger32 h = hint.load(std::memory_order_relaxed);
  if (h <= t->_numofnodes_minus_one && sq_keys_equal(t->_nodes[h].key, key))
    return &t->_nodes[h];
  return find_node_slow(t, key, hint);
}

// What SQVM::GetImpl finds for key in an instance's class members or a table's own slots, read through the
// site's hint into dest (the frozen flag carried over from self). False, dest untouched, for other
// receivers and for a key the receiver itself does not hold: the caller then takes the full lookup.
inline bool get_own_member(const SQObjectPtr &self, const SQObjectPtr &key, const SQInstruction *site, SQObjectPtr &dest)
{
  SQTable::HashNode *n;
  const SQObjectFlags selfflags = self._flags;
  switch (sq_type(self))
  {
    case OT_INSTANCE:
    {
      const SQInstance *inst = _instance(self);
      n = find_node(inst->_class->_members, key, hint_for(site));
      if (!n || sq_type(n->val) != OT_INTEGER)
        return false;
      const SQInteger m = _integer(n->val);
      if ((m & SQ_MEMBER_TYPE_MASK) == SQ_MEMBER_TYPE_METHOD)
        dest = inst->_class->_methods[SQUnsignedInteger32(m & SQ_MEMBER_IDX_MASK)].val;
      else
        inst->GetMember(m, dest);
      break;
    }
    case OT_TABLE:
      n = find_node(_table(self), key, hint_for(site));
      if (!n)
        return false;
      dest = sq_realval(n->val);
      break;
    default: return false;
  }
  if (selfflags & SQOBJ_FLAG_IMMUTABLE)
    dest._flags |= SQOBJ_FLAG_IMMUTABLE;
  return true;
}

// GET_LITERAL on an instance whose cache word (the slot after the instruction) names a field of its class:
// the field read into target straight from the word, leaving target and temp as the lookup into temp and
// the exchange with target leave them (temp takes target's old value, temp's old value is released first),
// without reading temp back. False for any other receiver or word: the caller takes the full path.
inline bool get_cached_field(const SQObjectPtr &self, const SQInstruction *word, SQObjectPtr &temp, SQObjectPtr &target)
{
  if (sq_type(self) != OT_INSTANCE)
    return false;
  SQUnsignedInteger w, m;
  memcpy(&w, word, sizeof(w));
  const SQInstance *inst = _instance(self);
  if (!sqliteralcache::member_of(inst->_class, w, m) || (m & SQ_MEMBER_TYPE_MASK) != SQ_MEMBER_TYPE_FIELD)
    return false;
  tagSQObject v = sq_realval(inst->_values[SQUnsignedInteger32(m & SQ_MEMBER_IDX_MASK)]);
  v._flags |= self._flags & SQOBJ_FLAG_IMMUTABLE;
  sq_value_addref(v._type, v._unVal);
  const tagSQObject oldTemp = temp;
  static_cast<tagSQObject &>(temp) = v;
  sq_value_release(oldTemp._type, oldTemp._unVal);
  const tagSQObject oldTarget = target;
  static_cast<tagSQObject &>(target) = v;
  static_cast<tagSQObject &>(temp) = oldTarget;
  return true;
}
} // namespace sqmembercache
