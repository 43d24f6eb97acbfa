/*
 * Counts pins per value in a chained hash table, so that a value keeps one reference for as long
 * as a pin is left. AddRef, Release and GetRefCount all find their node through Get; only AddRef
 * lets it take a new one from the free list. A full table is doubled by Resize, which carries
 * values and counts into a fresh block. Mark and Finalize walk the node array, not the chains.
 */
#include "sqreftable.h"
#include "sqstate.h"
#include "sqtable.h"
#include <debug/tmv_fatal.h>

RefTable::RefTable(SQAllocContextT *ctx) : _alloc_ctx(ctx) { AllocNodes(4); }

RefTable::~RefTable()
{
  for (SQUnsignedInteger n = 0; n < _numofslots; n++)
    _nodes[n].obj.~SQObjectPtr();
  sq_vm_free(_alloc_ctx, _buckets, BlockSize(_numofslots));
}

void RefTable::AllocNodes(SQUnsignedInteger size)
{
  void *block = sq_vm_malloc(_alloc_ctx, BlockSize(size));
  // The bucket heads come first, so _buckets is also the address of the whole block, the one to
  // free.
  RefNode **bucks = static_cast<RefNode **>(block);
  RefNode *nodes = reinterpret_cast<RefNode *>(bucks + size);
  for (SQUnsignedInteger n = 0; n < size; n++)
  {
    bucks[n] = nullptr;
    new (&nodes[n].obj) SQObjectPtr();
    nodes[n].refs = 0;
    nodes[n].next = n + 1 < size ? &nodes[n + 1] : nullptr;
  }
  _freelist = nodes;
  _nodes = nodes;
  _buckets = bucks;
  _slotused = 0;
  _numofslots = size;
}

RefTable::RefNode *RefTable::Get(const tagSQObject &obj, SQHash &mainpos, RefNode **prev, bool add)
{
  mainpos = HashObj(obj) & (_numofslots - 1);
  *prev = nullptr;
  RefNode *ref;
  for (ref = _buckets[mainpos]; ref; ref = ref->next)
  {
    // Flags are not compared: handles to one object that differ only in flags share a node and its
    // count.
    if (_rawval(ref->obj) == _rawval(obj) && sq_type(ref->obj) == sq_type(obj))
      break;
    *prev = ref;
  }
  if (!ref && add)
  {
    if (_numofslots == _slotused)
    {
      G_ASSERT_TEXT(_freelist == nullptr, "_freelist == 0");
      Resize(_numofslots * 2);
      // The wider mask can move the bucket: hash 6 falls in bucket 2 of 4 but in bucket 6 of 8.
      mainpos = HashObj(obj) & (_numofslots - 1);
    }
    ref = Add(mainpos, obj);
  }
  return ref;
}

RefTable::RefNode *RefTable::Add(SQHash mainpos, const tagSQObject &obj)
{
  RefNode *newnode = _freelist;
  _freelist = newnode->next;
  newnode->obj = obj;
  newnode->next = _buckets[mainpos];
  _buckets[mainpos] = newnode;
  _slotused++;
  // The count starts at zero here; AddRef raises it, Resize copies the old one.
  G_ASSERT_TEXT(newnode->refs == 0, "newnode->refs == 0");
  return newnode;
}

void RefTable::AddRef(const tagSQObject &obj)
{
  SQHash mainpos;
  RefNode *prev;
  RefNode *ref = Get(obj, mainpos, &prev, true);
  ref->refs++;
}

SQUnsignedInteger RefTable::GetRefCount(const tagSQObject &obj)
{
  SQHash mainpos;
  RefNode *prev;
  RefNode *ref = Get(obj, mainpos, &prev, false);
  return ref ? ref->refs : 0;
}

bool RefTable::Release(const tagSQObject &obj)
{
  SQHash mainpos;
  RefNode *prev;
  RefNode *ref = Get(obj, mainpos, &prev, false);
  if (!ref)
  {
    G_ASSERT_TEXT(false, "releasing a value that is not pinned");
    return false;
  }
  if (--ref->refs != 0)
    return false;
  if (prev)
    prev->next = ref->next;
  else
    _buckets[mainpos] = ref->next;
  ref->next = _freelist;
  _freelist = ref;
  _slotused--;
  // Nulled last: dropping the pin may free objects, which must find the table consistent.
  ref->obj.Null();
  return true;
}

void RefTable::Resize(SQUnsignedInteger size)
{
  RefNode **oldbucks = _buckets;
  RefNode *oldnodes = _nodes;
  const SQUnsignedInteger oldnumofslots = _numofslots;
  AllocNodes(size);
  SQUnsignedInteger nfound = 0;
  for (SQUnsignedInteger n = 0; n < oldnumofslots; n++)
  {
    RefNode *t = &oldnodes[n];
    if (sq_type(t->obj) != OT_NULL)
    {
      G_ASSERT_TEXT(t->refs != 0, "t->refs != 0");
      // Add takes its own reference before the old handle is destroyed, so the value's count
      // cannot reach zero during the move.
      RefNode *nn = Add(HashObj(t->obj) & (_numofslots - 1), t->obj);
      nn->refs = t->refs;
      nfound++;
    }
    t->obj.~SQObjectPtr();
  }
  G_ASSERT_TEXT(nfound == oldnumofslots, "nfound == oldnumofslots");
  sq_vm_free(_alloc_ctx, oldbucks, BlockSize(oldnumofslots));
}

void RefTable::Mark(SQCollectable **chain)
{
  // Free nodes hold null, which is how they are told from pinned ones.
  for (SQUnsignedInteger n = 0; n < _numofslots; n++)
    if (sq_type(_nodes[n].obj) != OT_NULL)
      SQSharedState::MarkObject(_nodes[n].obj, chain);
}

void RefTable::Finalize()
{
  for (SQUnsignedInteger n = 0; n < _numofslots; n++)
    _nodes[n].obj.Null();
}
