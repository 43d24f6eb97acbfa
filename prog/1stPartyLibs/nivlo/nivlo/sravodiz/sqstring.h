// Interned script strings: one object per distinct byte sequence alive in a shared state, so equal strings
// are the same object and compare as pointers.
//
// A string grown in place by `s += t` (see SQStringTable::AppendInPlace) may wait for its hash: while no
// other string of its length is alive it cannot equal one, so it stays off the buckets, in a short list of
// its own, until something asks for its hash (`Hash()`), and a loop that appends to one string pays for
// copying the appended bytes only.
#pragma once
#include "sqobject.h"
#include <stdint.h>

// The strings' 64-bit hash: FNV-1a over at most about 32 bytes sampled from the end, each byte taken
// sign-extended.
SQHash sq_hash_string(const char *s, SQInteger len);

struct SQString : public SQRefCounted
{
  SQSharedState *_sharedstate;
  SQString *_next; // next string of the same bucket
  SQInteger _len;
  SQHash _hash; // read through Hash() unless the string is known to be hashed
  SQUnsignedInteger32 _spare = 0; // bytes of the block past AllocSize(_len), room for appends
  bool _hashed = true;            // false: `_hash` not computed yet, the string is on the unhashed list
  char _val[1]; // `_len` bytes and a zero byte; the string may hold zero bytes of its own

  // The interned string of `len` bytes of s (negative: up to the first zero byte); a new one has count 0.
  static SQString *Create(SQSharedState *ss, const char *s, SQInteger len = -1);
  // One iteration step over the bytes: position null or the previous step's result; -1 at the end.
  SQInteger Next(const SQObjectPtr &refpos, SQObjectPtr &outkey, SQObjectPtr &outval);
  void Release() override;

  // The string's hash, computed now if it was waiting for it.
  SQHash Hash() { return _hashed ? _hash : ComputeHash(); }

  char *Val() { return _val; }
  const char *Val() const { return _val; }
  // The string and its bytes are one block of this size.
  static size_t AllocSize(SQInteger len) { return sizeof(SQString) + size_t(len); }
  // The size of this string's block.
  size_t BlockSize() const { return AllocSize(_len) + _spare; }

private:
  friend struct SQStringTable;
  SQString() = default;
  SQHash ComputeHash();
};

struct SQStringTable
{
  // Live strings counted by their length: one count for each length below SHORT_LENGTHS, the longer ones
  // by their length modulo the rest, so a string growing long shares no count with the many short ones. A
  // zero count proves that no string of a length is alive.
  static constexpr SQInteger LENGTH_COUNTS = 1024;
  static constexpr SQInteger SHORT_LENGTHS = 512;
  // At most this many strings wait for their hash at once.
  static constexpr SQInteger MAX_UNHASHED = 16;

  SQString **_strings = nullptr;
  // One word of bits for each bucket, in the same block after the heads: the bit of each string that has
  // entered the bucket since it was last empty (see filterBit), so most lookups of new bytes skip the chain.
  uint16_t *_filters = nullptr;
  SQInteger _numofslots = 0; // a power of two
  SQInteger _slotused = 0;   // every string, the unhashed ones too
  SQSharedState *_sharedstate;
  SQString *_unhashed = nullptr; // the strings waiting for their hash, linked through `_next`
  SQInteger _numunhashed = 0;
  SQUnsignedInteger32 _lengthcount[LENGTH_COUNTS] = {};

  explicit SQStringTable(SQSharedState *ss);
  // Frees the bucket array only: every string is gone by then.
  ~SQStringTable();
  SQString *Add(const char *s, SQInteger len);
  // Unlinks and frees a string whose count has reached 0.
  void Remove(SQString *s);
  void Resize(SQInteger size);
  void AllocNodes(SQInteger size);
  // `dest = dest + b` for two strings where dest holds the only reference to its string and no weak
  // reference names it: the result is the string interned for the joined bytes, the old string growing
  // in place into it when no such string exists. False (nothing done) when that does not apply.
  bool AppendInPlace(SQObjectPtr &dest, SQString *b);
  // Computes a waiting string's hash and enters it in its bucket.
  SQHash Seal(SQString *s);

private:
  // A string's bit in its bucket's filter word, from the hash bits the bucket index does not use.
  static uint16_t filterBit(SQHash hash) { return uint16_t(1u << (hash >> 60)); }
  static size_t bucketBytes(SQInteger slots) { return (sizeof(SQString *) + sizeof(uint16_t)) * size_t(slots); }
  SQUnsignedInteger32 &lengthCount(SQInteger len)
  {
    static_assert(SHORT_LENGTHS * 2 == LENGTH_COUNTS, "the long lengths share the upper half");
    return _lengthcount[len < SHORT_LENGTHS ? len : SHORT_LENGTHS + (len & (SHORT_LENGTHS - 1))];
  }
  // The interned string of the bytes of a followed by those of b (with the hash of the joined bytes).
  SQString *findJoined(SQHash hash, const SQString *a, const SQString *b);
  void linkInBucket(SQString *s);
  // Takes s off its bucket or the unhashed list; false when it is not found there.
  bool unlink(SQString *s);
  void unlinkUnhashed(SQString *s);
};
