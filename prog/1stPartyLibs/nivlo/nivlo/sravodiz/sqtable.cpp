/*
 * Stores, finds, removes and walks the key/value pairs of a script table. Lookups start at a key's
 * main position and follow the next links. NewSlot keeps those chains whole and leaves _firstfree
 * on an unused, unlinked node; when it finds none it calls Rehash, which feeds the old nodes back
 * through NewSlot into a new array. _classTypeId follows along as a running hash of which string
 * went into which node: insertions extend it, Remove and Clear zero it.
 */
#include "sqtable.h"
#include "sqassert.h"
#include "sqstate.h"
#include <debug/tmv_fatal.h>

static void make_free_key(SQObjectPtr &key)
{
  // Null() comes first because it drops the reference by the key's real type, which the marker
  // then overwrites.
  key.Null();
  key._type = SQObjectType(SQ_FREE_KEY_TYPE);
}

SQTable::SQTable(SQSharedState *ss, SQInteger ninitialsize) : SQDelegable(ss)
{
  // Rounds up to a power of two, as the node mask needs: 5 gives 8, and 0 or less gives 1.
  SQInteger pow2size = 1;
  while (pow2size < ninitialsize)
    pow2size <<= 1;
  _nodes = nullptr;
  _alloc_ctx = ss->_alloc_ctx;
  AllocNodes(pow2size);
  _usednodes = 0;
  _classTypeId = 0;
}

SQTable *SQTable::Create(SQSharedState *ss, SQInteger ninitialsize)
{
  return sq_vm_new<SQTable>(ss->_alloc_ctx, ss, ninitialsize);
}

SQTable::~SQTable()
{
  SetDelegate(nullptr);
  freeNodes(_nodes, NodeCount());
  _nodes = nullptr;
}

void SQTable::Release() { sq_vm_delete(_alloc_ctx, this); }

// Leaves _usednodes alone, so a caller that swaps arrays must reset the count itself.
void SQTable::AllocNodes(SQInteger nSize)
{
  SQ_FATAL_ASSERT((nSize & (nSize-1)) == 0);
  HashNode *nodes = (HashNode *)sq_vm_malloc(_alloc_ctx, sizeof(HashNode) * size_t(nSize));
  for (SQInteger i = 0; i < nSize; i++)
    new (&nodes[i]) HashNode;
  _numofnodes_minus_one = SQUnsignedInteger32(nSize - 1);
  _nodes = nodes;
  _firstfree = &_nodes[_numofnodes_minus_one];
}

void SQTable::freeNodes(HashNode *nodes, SQInteger count)
{
  for (SQInteger i = 0; i < count; i++)
    nodes[i].~HashNode();
  sq_vm_free(_alloc_ctx, nodes, sizeof(HashNode) * size_t(count));
}

// Here hash is already masked to a node index. The walk may start on another chain's node, which
// costs only failed comparisons.
SQTable::HashNode *SQTable::_Get(const tagSQObject &key, SQHash hash) const
{
  for (HashNode *n = &_nodes[hash]; n; n = n->next)
    if (sq_keys_equal(n->key, key))
      return n;
  return nullptr;
}

bool SQTable::Get(const SQObjectPtr &key, SQObjectPtr &val) const
{
  if (HashNode *n = _Get(key))
  {
    val = sq_realval(n->val);
    return true;
  }
  return false;
}

bool SQTable::GetStr(const char *key, SQInteger keylen, SQObjectPtr &val) const
{
  if (keylen < 0)
    keylen = SQInteger(strlen(key));
  const SQHash h = sq_hash_string(key, keylen) & _numofnodes_minus_one;
  for (HashNode *n = &_nodes[h]; n; n = n->next)
  {
    // Chains mix key types and can hold removed nodes, so the type is checked before the payload
    // is read as a string.
    if (sq_type(n->key) != OT_STRING)
      continue;
    const SQString *s = _string(n->key);
    if (s->_len == keylen && memcmp(s->_val, key, size_t(keylen)) == 0)
    {
      val = sq_realval(n->val);
      return true;
    }
  }
  return false;
}

bool SQTable::GetStrToInt(const SQObjectPtr &key, SQInt32 &val) const
{
  SQ_FATAL_ASSERT(sq_type(key) == OT_STRING);
  const SQHash h = _string(key)->Hash() & _numofnodes_minus_one;
  for (HashNode *n = &_nodes[h]; n; n = n->next)
  {
    if (_rawval(n->key) == _rawval(key) && sq_type(n->key) == OT_STRING)
    {
      SQ_FATAL_ASSERT(sq_type(n->val) == OT_INTEGER);
      val = SQInt32(_integer(n->val));
      return true;
    }
  }
  return false;
}

// Overwrites an existing key's value and never adds one; false means the key is absent.
bool SQTable::Set(const SQObjectPtr &key, const SQObjectPtr &val)
{
  if (HashNode *n = _Get(key))
  {
    n->val = val;
    return true;
  }
  return false;
}

// Folds the node index and the string's address into the id, so it depends on insertion order as
// well as on the keys. One key that is no string, or more than 32 nodes, makes the id 0, and it
// stays 0 until a key enters an empty table.
void SQTable::updateClassTypeId(const HashNode *n, bool wasEmpty)
{
  if (sq_type(n->key) != OT_STRING || _numofnodes_minus_one > 31)
  {
    _classTypeId = 0;
    return;
  }
  SQUnsignedInteger h = _classTypeId;
  if (h == 0)
  {
    if (!wasEmpty)
      return;
    h = 0xcbf29ce484222325ull;
  }
  const uint64_t addr = uint64_t(uintptr_t(_string(n->key))) >> 3;
  const uint8_t bytes[5] = {uint8_t(n - _nodes), uint8_t(addr), uint8_t(addr >> 8), uint8_t(addr >> 16),
    uint8_t(addr >> 24)};
  for (uint8_t b : bytes)
    h = (h ^ b) * 0x100000001b3ull;
  _classTypeId = h;
}

void SQTable::NewSlot(const SQObjectPtr &key, const SQObjectPtr &val)
{
  const SQHash h = HashObj(key) & _numofnodes_minus_one;
  if (HashNode *found = _Get(key, h))
  {
    found->val = val;
    return;
  }
  HashNode *mp = &_nodes[h];
  HashNode *n = mp;
  if (sq_key_in_use(mp->key))
  {
    // With 4 nodes, hashes 1 and 5 both map to node 1: the second key goes to free node 3, linked
    // 1 to 3. A key of hash 3 then finds that guest in its place, moves it to node 2, relinks 1 to
    // 2 and takes node 3. Guests sit only above _firstfree, since the pointer has passed each node
    // it gave out, hence the f < mp test.
    HashNode *f = _firstfree;
    HashNode *othern = &_nodes[HashObj(mp->key) & _numofnodes_minus_one];
    if (f < mp && othern != mp)
    {
      // The occupant is not in its main position: it moves to the free node and the new key takes mp.
      while (othern->next != mp)
      {
        SQ_FATAL_ASSERT(othern->next != NULL);
        othern = othern->next;
      }
      othern->next = f;
      f->key = std::move(mp->key);
      f->val = std::move(mp->val);
      f->next = mp->next;
      make_free_key(mp->key);
      mp->val.Null();
      mp->next = nullptr;
    }
    else
    {
      f->next = mp->next;
      mp->next = f;
      n = f;
    }
  }
  n->key = key;

  // A pair is counted only once another free node is known, so one node stays unused. With a
  // single node, the first key finds none left and the table grows to 2. A removed node that still
  // has a next link is passed over, as reusing it here would break its chain.
  for (;;)
  {
    if (!sq_key_in_use(_firstfree->key) && _firstfree->next == nullptr)
    {
      const bool wasEmpty = _usednodes == 0;
      n->val = val;
      _usednodes++;
      updateClassTypeId(n, wasEmpty);
      return;
    }
    if (_firstfree == _nodes)
      break;
    _firstfree--;
  }
  // No free node is left. The key is stored without its value; the rehash carries it over and the second
  // pass finds it. Both are kept here first, since they may live in the node array being replaced.
  SQObjectPtr k(key), v(val);
  Rehash(true);
  NewSlot(k, v);
}

// With 16 nodes, 12 or more keys double the array, fewer than 4 halve it, and anything between
// changes it only when forced.
void SQTable::Rehash(bool force)
{
  const SQInteger oldsize = NodeCount();
  const SQInteger nelems = _usednodes;
  SQInteger newsize;
  if (nelems >= oldsize - oldsize / 4)
    newsize = oldsize * 2;
  else if (nelems < oldsize / 4 && oldsize > 1)
    newsize = oldsize / 2;
  else if (force)
    newsize = oldsize * 2;
  else
    return;

  HashNode *nold = _nodes;
  AllocNodes(newsize);
  // NewSlot counts each pair again as it is carried over.
  _usednodes = 0;
  for (SQInteger i = 0; i < oldsize; i++)
    if (sq_key_in_use(nold[i].key))
      NewSlot(nold[i].key, nold[i].val);
  freeNodes(nold, oldsize);
}

void SQTable::Remove(const SQObjectPtr &key)
{
  // A key of the free type would match a free node and lower the count wrongly.
  if (!sq_key_in_use(key))
    return;
  if (HashNode *n = _Get(key))
  {
    // The next link stays, so keys further down the chain can still be reached.
    n->val.Null();
    make_free_key(n->key);
    _usednodes--;
    Rehash(false);
    // Zeroed after Rehash, whose insertions can build an id again.
    _classTypeId = 0;
  }
}

SQInteger SQTable::Next(bool getweakrefs, const SQObjectPtr &refpos, SQObjectPtr &outkey, SQObjectPtr &outval) const
{
  SQUnsignedInteger32 idx = 0;
  if (sq_type(refpos) == OT_INTEGER)
    idx = SQUnsignedInteger32(_integer(refpos));
  else
    G_ASSERT(sq_type(refpos) == OT_NULL);
  const SQUnsignedInteger32 seed = _sharedstate->_table_iter_seed;
  const SQUnsignedInteger32 mask = _numofnodes_minus_one;
  // XOR with a fixed seed is a bijection on 0..mask: every node comes once.
  for (SQUnsignedInteger pos = idx; pos <= mask; pos++)
  {
    const HashNode &n = _nodes[(seed ^ SQUnsignedInteger32(pos)) & mask];
    if (!sq_key_in_use(n.key))
      continue;
    outkey = n.key;
    outval = getweakrefs ? static_cast<const tagSQObject &>(n.val) : sq_realval(n.val);
    return SQInteger(pos + 1);
  }
  return -1;
}

// Copies node by node instead of inserting, so each key keeps its index and the chains, free
// pointer and id carry over unchanged.
SQTable *SQTable::Clone() const
{
  SQTable *nt = Create(_sharedstate, NodeCount());
  for (SQInteger i = 0; i < NodeCount(); i++)
  {
    const HashNode &src = _nodes[i];
    HashNode &dst = nt->_nodes[i];
    dst.val = src.val;
    dst.key = src.key;
    if (src.next)
    {
      // Node 0 may be a chain member too (the free pointer reaches it last).
      SQ_FATAL_ASSERT(src.next >= _nodes && src.next <= _nodes + _numofnodes_minus_one);
      SQ_FATAL_ASSERT(src.next != &src);
      // Links are rebased by index, since the source's pointers lead into its own array.
      dst.next = nt->_nodes + (src.next - _nodes);
    }
  }
  SQ_FATAL_ASSERT(_firstfree != NULL);
  SQ_FATAL_ASSERT(_firstfree >= _nodes && _firstfree <= _nodes + _numofnodes_minus_one);
  nt->_firstfree = nt->_nodes + (_firstfree - _nodes);
  nt->_usednodes = _usednodes;
  nt->_classTypeId = _classTypeId;
  nt->SetDelegate(_delegate);
  return nt;
}

// Leaves _usednodes and _firstfree to the caller.
void SQTable::_ClearNodes()
{
  for (SQInteger i = 0; i < NodeCount(); i++)
  {
    HashNode &n = _nodes[i];
    make_free_key(n.key);
    n.val.Null();
    n.next = nullptr;
  }
}

void SQTable::Clear(bool shrink)
{
  _ClearNodes();
  _usednodes = 0;
  _classTypeId = 0;
  // Rehash sets _firstfree through AllocNodes; the other branch has to reset it by hand.
  if (shrink)
    Rehash(true);
  else
    _firstfree = &_nodes[_numofnodes_minus_one];
}

void SQTable::Finalize()
{
  _ClearNodes();
  SetDelegate(nullptr);
}

void SQTable::Mark(SQCollectable **chain)
{
  if (!StartMark())
    return;
  if (_delegate)
    SQSharedState::MarkCollectable(_delegate, chain);
  for (SQInteger i = 0; i < NodeCount(); i++)
  {
    SQSharedState::MarkObject(_nodes[i].key, chain);
    SQSharedState::MarkObject(_nodes[i].val, chain);
  }
  EndMark(chain);
}

bool SQTable::IsBinaryEqual(const SQTable *other) const
{
  if (_usednodes != other->_usednodes || _classTypeId != other->_classTypeId)
    return false;
  if (this == other || _usednodes == 0)
    return true;
  // A larger other is allowed: with equal key counts, once all nodes here match, its remaining
  // nodes must be free.
  if (other->_numofnodes_minus_one < _numofnodes_minus_one)
    return false;
  for (SQInteger i = 0; i < NodeCount(); i++)
  {
    const HashNode &a = _nodes[i], &b = other->_nodes[i];
    if (!sq_handles_identical(a.val, b.val) || !sq_handles_identical(a.key, b.key) || a.next != b.next)
      return false;
  }
  return true;
}

SQTable::HashNode *SQTable::GetNodeFromTypeHint(SQUnsignedInteger hint, const SQObjectPtr &key) const
{
  // The low five bits give node 0 to 31, the same limit that updateClassTypeId sets. The key must
  // be a string, as its type is not checked.
  const SQUnsignedInteger idx = hint & 31;
  if (idx > _numofnodes_minus_one)
  {
    G_ASSERT(!"Node index is out of range");
    return nullptr;
  }
  HashNode *n = &_nodes[idx];
  if (sq_type(n->key) != OT_STRING)
  {
    G_ASSERT(!"Node key is not a string");
    return nullptr;
  }
  if (_string(n->key) != _string(key))
  {
    G_ASSERT(!"Literal key mismatch");
    return nullptr;
  }
  return n;
}
