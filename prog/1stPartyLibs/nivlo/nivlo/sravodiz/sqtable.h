// The script hash table: a chained scatter table over a power-of-two node array, colliding keys chained
// through free nodes of the same array, with a free pointer that moves down from the last node.
#pragma once
#include "sqstring.h"
#include <string.h>

// The key type word of a free node: no type has this bit, so no key compares equal to it.
#define SQ_FREE_KEY_TYPE 0x80000000u

inline bool sq_key_in_use(const tagSQObject &key) { return int32_t(key._type) >= 0; }

// The hash of a key by its type; the key's main position is this AND the node mask.
inline SQHash HashObj(const tagSQObject &key)
{
  switch (sq_type(key))
  {
    case OT_STRING: return _string(key)->Hash();
    case OT_INTEGER:
    {
      const SQInteger x = _integer(key);
      uint32_t a = uint32_t(x ^ (x >> 31));
      a ^= a >> 16;
      a *= 0x45d9f3bu;
      a ^= a >> 16;
      return a;
    }
    case OT_FLOAT:
    {
      uint32_t b;
      memcpy(&b, &_float(key), sizeof(b));
      return b ^ (b >> 23);
    }
    case OT_BOOL: return _rawval(key);
    default: return SQHash(SQInteger(_rawval(key)) >> 4);
  }
}

// Keys are equal when their types and payloads are; flags do not count. A float counts by its 32 bits,
// since the upper half of its payload is not part of the value.
inline bool sq_keys_equal(const tagSQObject &a, const tagSQObject &b)
{
  if (a._type != b._type)
    return false;
  if (a._type == OT_FLOAT)
    return uint32_t(_rawval(a)) == uint32_t(_rawval(b));
  return _rawval(a) == _rawval(b);
}

struct SQTable : public SQDelegable
{
  struct HashNode
  {
    HashNode() { key._type = SQObjectType(SQ_FREE_KEY_TYPE); }
    SQObjectPtr val;
    SQObjectPtr key;
    HashNode *next = nullptr;
  };

  HashNode *_firstfree;
  HashNode *_nodes;
  SQUnsignedInteger32 _numofnodes_minus_one;
  SQUnsignedInteger32 _usednodes;
  SQAllocContextT *_alloc_ctx;
  SQUnsignedInteger _classTypeId; // 0: none

  SQTable(SQSharedState *ss, SQInteger ninitialsize);
  ~SQTable() override;
  static SQTable *Create(SQSharedState *ss, SQInteger ninitialsize);
  void Release() override;

  // Replaces the node array by n free nodes (n a power of two); the old array is the caller's.
  void AllocNodes(SQInteger nSize);
  HashNode *_Get(const tagSQObject &key, SQHash hash) const;
  // The node of key, or null. Inline, for the interpreter's reads and writes: a string key, the common one,
  // is found by its stored hash and its address (strings are interned).
  HashNode *_Get(const tagSQObject &key) const
  {
    if (sq_type(key) != OT_STRING)
      return _Get(key, HashObj(key) & _numofnodes_minus_one);
    for (HashNode *n = &_nodes[_string(key)->Hash() & _numofnodes_minus_one]; n; n = n->next)
      if (_rawval(n->key) == _rawval(key) && n->key._type == OT_STRING)
        return n;
    return nullptr;
  }

  // Raw lookups, no delegates; a stored weak reference reads as the value it refers to.
  bool Get(const SQObjectPtr &key, SQObjectPtr &val) const;
  // A string key looked up by its bytes, without making a string.
  bool GetStr(const char *key, SQInteger keylen, SQObjectPtr &val) const;
  // The low 32 bits of the integer stored under a string key (class member indexes).
  bool GetStrToInt(const SQObjectPtr &key, SQInt32 &val) const;
  bool Set(const SQObjectPtr &key, const SQObjectPtr &val);
  void NewSlot(const SQObjectPtr &key, const SQObjectPtr &val);
  void Remove(const SQObjectPtr &key);
  // One iteration step: position null or the previous result; returns the next position, -1 at the end.
  SQInteger Next(bool getweakrefs, const SQObjectPtr &refpos, SQObjectPtr &outkey, SQObjectPtr &outval) const;
  SQTable *Clone() const;
  void Clear(bool shrink);
  void _ClearNodes();
  bool IsBinaryEqual(const SQTable *other) const;
  // The node named by an interpreter cache hint, when it holds exactly this string key.
  HashNode *GetNodeFromTypeHint(SQUnsignedInteger hint, const SQObjectPtr &key) const;

  SQInteger CountUsed() const { return _usednodes; }
  SQInteger NodeCount() const { return SQInteger(_numofnodes_minus_one) + 1; }

  SQObjectType GetType() override { return OT_TABLE; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override;

private:
  void Rehash(bool force);
  void updateClassTypeId(const HashNode *n, bool wasEmpty);
  void freeNodes(HashNode *nodes, SQInteger count);
};
