// Interned script strings: one object per distinct byte sequence alive in a shared state, so equal strings
// are the same object and compare as pointers.
#pragma once
#include "sqobject.h"

// The strings' 64-bit hash: FNV-1a over at most about 32 bytes sampled from the end, each byte taken
// sign-extended.
SQHash sq_hash_string(const char *s, SQInteger len);

struct SQString : public SQRefCounted
{
  SQSharedState *_sharedstate;
  SQString *_next; // next string of the same bucket
  SQInteger _len;
  SQHash _hash;
  char _val[1]; // `_len` bytes and a zero byte; the string may hold zero bytes of its own

  // The interned string of `len` bytes of s (negative: up to the first zero byte); a new one has count 0.
  static SQString *Create(SQSharedState *ss, const char *s, SQInteger len = -1);
  // One iteration step over the bytes: position null or the previous step's result; -1 at the end.
  SQInteger Next(const SQObjectPtr &refpos, SQObjectPtr &outkey, SQObjectPtr &outval);
  void Release() override;

  char *Val() { return _val; }
  const char *Val() const { return _val; }
  // The string and its bytes are one block of this size.
  static size_t AllocSize(SQInteger len) { return sizeof(SQString) + size_t(len); }

private:
  friend struct SQStringTable;
  SQString() = default;
};

struct SQStringTable
{
  SQString **_strings = nullptr;
  SQInteger _numofslots = 0; // a power of two
  SQInteger _slotused = 0;
  SQSharedState *_sharedstate;

  explicit SQStringTable(SQSharedState *ss);
  // Frees the bucket array only: every string is gone by then.
  ~SQStringTable();
  SQString *Add(const char *s, SQInteger len);
  // Unlinks and frees a string whose count has reached 0.
  void Remove(SQString *s);
  void Resize(SQInteger size);
  void AllocNodes(SQInteger size);
};
