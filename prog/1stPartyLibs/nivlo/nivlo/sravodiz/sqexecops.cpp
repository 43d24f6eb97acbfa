// The interpreter's instructions with state of their own: the literal-key inline caches of GET_LITERAL and
// SET_LITERAL, static memos and docstring patches.
#include "sqassert.h"
#include "sqclass.h"
#include "sqclosure.h"
#include "sqfuncproto.h"
#include "sqliteralcache.h"
#include "sqtable.h"
#include "sqvm.h"
#include <debug/tmv_fatal.h>

namespace
{
constexpr SQUnsignedInteger CACHE_NODE_MASK = 31;

// The member index value of a string key (0 when absent), and the cache word rewritten for it.
SQUnsignedInteger instance_member(SQClass *c, const SQObjectPtr &key, SQUnsignedInteger &w, bool fieldsOnly)
{
  SQUnsignedInteger m;
  if (sqliteralcache::member_of(c, w, m))
    return m;
  SQInt32 mi = 0;
  if (!c->_members->GetStrToInt(key, mi))
    mi = 0;
  m = SQUnsignedInteger(SQUnsignedInteger32(mi)) & (SQ_MEMBER_TYPE_MASK | SQ_MEMBER_IDX_MASK);
  if (fieldsOnly && !(m & SQ_MEMBER_TYPE_FIELD))
    m = 0;
  w = sqliteralcache::word(m, sqliteralcache::class_id(c));
  return m;
}

// The node of a string key in a cacheable table (h its type id), through the cache word or the key's chain
// (which rewrites the word); null when the table does not hold the key.
SQTable::HashNode *table_node(SQTable *t, SQUnsignedInteger h, const SQObjectPtr &key, SQUnsignedInteger &w)
{
  if (((h ^ w) & ~CACHE_NODE_MASK) == 0)
    return t->GetNodeFromTypeHint(w, key);
  for (SQTable::HashNode *n = &t->_nodes[_string(key)->Hash() & t->_numofnodes_minus_one]; n; n = n->next)
    if (sq_type(n->key) == OT_STRING && _string(n->key) == _string(key))
    {
      const SQUnsignedInteger idx = SQUnsignedInteger(n - t->_nodes);
      G_ASSERT_TEXT(idx <= CACHE_NODE_MASK, "nodeIdx <= TBL_CLASS_TYPE_MEMBER_MASK");
      w = (h & ~CACHE_NODE_MASK) | (idx & CACHE_NODE_MASK);
      return n;
    }
  return nullptr;
}

// The node of key in t, or null: through the cache word when t is cacheable and key a string, by the raw
// lookup otherwise.
SQTable::HashNode *cached_table_node(SQTable *t, const SQObjectPtr &key, SQUnsignedInteger &w)
{
  const SQUnsignedInteger h = t->_classTypeId;
  if (h && sq_type(key) == OT_STRING)
    return table_node(t, h, key, w);
  return t->_Get(key);
}
} // namespace

bool SQVM::LiteralGet(const SQObjectPtr &self, const SQObjectPtr &key, SQUnsignedInteger &w)
{
  switch (sq_type(self))
  {
    case OT_INSTANCE:
    {
      SQInstance *inst = _instance(self);
      const SQUnsignedInteger m = instance_member(inst->_class, key, w, false);
      if (m)
        inst->GetMember(SQInteger(m), _temp_reg);
      else
        switch (FallBackGet(self, key, _temp_reg))
        {
          case FALLBACK_OK: break;
          case FALLBACK_NO_MATCH: Raise_IdxError(key); return false;
          default: return false;
        }
      if (self._flags & SQOBJ_FLAG_IMMUTABLE)
        _temp_reg._flags |= SQOBJ_FLAG_IMMUTABLE;
      return true;
    }
    case OT_TABLE:
    {
      // A key the table holds itself is its answer, delegate or not.
      if (SQTable::HashNode *n = cached_table_node(_table(self), key, w))
      {
        _temp_reg = sq_realval(n->val);
        if (self._flags & SQOBJ_FLAG_IMMUTABLE)
          _temp_reg._flags |= SQOBJ_FLAG_IMMUTABLE;
        return true;
      }
      break;
    }
    default: break;
  }
  return GetImpl(self, key, _temp_reg, GET_NO_TYPE_METHODS) == 0;
}

bool SQVM::LiteralSet(const SQObjectPtr &self, const SQObjectPtr &key, const SQObjectPtr &val, SQUnsignedInteger &w)
{
  // A frozen reference goes through Set, which refuses it.
  if (!(self._flags & SQOBJ_FLAG_IMMUTABLE))
    switch (sq_type(self))
    {
      case OT_INSTANCE:
      {
        SQInstance *inst = _instance(self);
        const SQUnsignedInteger m = instance_member(inst->_class, key, w, true);
        if (!m)
          switch (FallBackSet(self, key, val))
          {
            case FALLBACK_OK: return true;
            case FALLBACK_NO_MATCH: Raise_IdxError(key); return false;
            default: return false;
          }
        const SQUnsignedInteger32 i = SQUnsignedInteger32(m & SQ_MEMBER_IDX_MASK);
        if ((m & SQ_MEMBER_TYPE_MASK) == SQ_MEMBER_TYPE_FIELD)
          inst->_values[i] = val;
        else if (!inst->SetNativeField(i, val))
        {
          Raise_Error("type mismatch in native field assignment");
          return false;
        }
        return true;
      }
      case OT_TABLE:
      {
        if (SQTable::HashNode *n = cached_table_node(_table(self), key, w))
        {
          n->val = val;
          return true;
        }
        break;
      }
      default: break;
    }
  return Set(self, key, val);
}

void SQVM::SaveStaticMemo(SQInstruction *placeholder, SQInteger reg, SQInt32 slot)
{
  SQObjectPtr &value = _stack[uint32_t(_stackbase + reg)];
  const SQInteger dst = placeholder->_arg0;
  if (slot & SQ_STATIC_MEMO_NOT_KEPT)
    switch (sq_type(value))
    {
      case OT_ARRAY:
      case OT_TABLE:
      case OT_INSTANCE:
      case OT_CLASS:
        // A container is evaluated anew on every run.
        if (dst != reg)
          _stack[uint32_t(_stackbase + dst)] = value;
        return;
      default: break;
    }
  value._flags |= SQOBJ_FLAG_IMMUTABLE;
  SQFunctionProto *proto = _closure(ci->_closure)->_function;
  const SQInt32 idx = slot & 0x7FFF;
  SQ_FATAL_ASSERT(idx < proto->_nstaticmemos);
  proto->_staticmemos[idx] = value;
  if (ISREFCOUNTED(sq_type(value)))
    _sharedstate->_refs_table.AddRef(value);
  if (dst != reg)
    _stack[uint32_t(_stackbase + dst)] = value;
  placeholder->op = _OP_LOAD_STATIC_MEMO;
  placeholder->_arg1 = idx;
}

void SQVM::PatchDocObject(const SQObjectPtr &obj, SQInt32 id)
{
  if (sq_type(_sharedstate->_doc_objects) != OT_TABLE)
    return;
  SQTable *docs = _table(_sharedstate->_doc_objects);
  const SQObjectPtr idkey(reinterpret_cast<SQUserPointer>(intptr_t(id)));
  SQObjectPtr doc;
  if (!docs->Get(idkey, doc))
    return;
  docs->NewSlot(SQObjectPtr(_userpointer(obj)), doc);
  docs->Remove(idkey);
}
