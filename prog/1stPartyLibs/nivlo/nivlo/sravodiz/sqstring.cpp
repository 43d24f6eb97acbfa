#include "sqstring.h"
#include "sqstate.h"
#include <debug/tmv_fatal.h>
#include <util/tmv_copyEnds.h>
#include <stdint.h>
#include <string.h>
#include <algorithm>

SQHash sq_hash_string(const char *s, SQInteger len)
{
  SQHash h = 0xcbf29ce484222325ull;
  const SQInteger step = (len >> 5) + 1;
  for (SQInteger i = len; i >= step; i -= step)
  {
    h ^= SQHash(SQInteger((signed char)s[i - 1]));
    h *= 0x100000001b3ull;
  }
  return h;
}

namespace
{
// sq_hash_string of the bytes of a followed by those of b, without joining them.
// Out of line: appends rarely need it.
__attribute__((noinline)) SQHash hash_joined(const char *a, SQInteger la, const char *b, SQInteger lb)
{
  const SQInteger len = la + lb;
  SQHash h = 0xcbf29ce484222325ull;
  const SQInteger step = (len >> 5) + 1;
  SQInteger i = len;
  for (; i >= step && i > la; i -= step)
  {
    h ^= SQHash(SQInteger((signed char)b[i - 1 - la]));
    h *= 0x100000001b3ull;
  }
  for (; i >= step; i -= step)
  {
    h ^= SQHash(SQInteger((signed char)a[i - 1]));
    h *= 0x100000001b3ull;
  }
  return h;
}

// memcpy of n bytes, with at most two overlapping moves and no call for the short texts appends mostly add.
inline void copy_bytes(char *to, const char *from, size_t n)
{
  if (n > 16)
    memcpy(to, from, n);
  else if (n >= 8)
    tmv_copy_ends<uint64_t>(to, from, n);
  else if (n >= 4)
    tmv_copy_ends<uint32_t>(to, from, n);
  else if (n > 0)
  {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

bool equals_joined(const SQString *s, const SQString *a, const SQString *b)
{
  return s->_len == a->_len + b->_len && memcmp(s->_val, a->_val, size_t(a->_len)) == 0 &&
         memcmp(s->_val + a->_len, b->_val, size_t(b->_len)) == 0;
}
} // namespace

SQString *SQString::Create(SQSharedState *ss, const char *s, SQInteger len)
{
  return ss->_stringtable->Add(s, len);
}

void SQString::Release() { _sharedstate->_stringtable->Remove(this); }

SQHash SQString::ComputeHash() { return _sharedstate->_stringtable->Seal(this); }

SQInteger SQString::Next(const SQObjectPtr &refpos, SQObjectPtr &outkey, SQObjectPtr &outval)
{
  SQInteger idx = 0;
  if (sq_type(refpos) == OT_INTEGER)
    idx = _integer(refpos);
  else
    G_ASSERT(sq_type(refpos) == OT_NULL);
  if (idx >= 0 && idx < _len)
  {
    outkey = idx;
    outval = SQInteger((signed char)_val[idx]);
    return idx + 1;
  }
  return -1;
}

SQStringTable::SQStringTable(SQSharedState *ss) : _sharedstate(ss) { AllocNodes(4); }

SQStringTable::~SQStringTable()
{
  sq_vm_free(_sharedstate->_alloc_ctx, _strings, bucketBytes(_numofslots));
  _strings = nullptr;
  _filters = nullptr;
}

void SQStringTable::AllocNodes(SQInteger size)
{
  _numofslots = size;
  _strings = (SQString **)sq_vm_malloc(_sharedstate->_alloc_ctx, bucketBytes(size));
  memset(_strings, 0, bucketBytes(size));
  _filters = reinterpret_cast<uint16_t *>(_strings + size);
}

SQString *SQStringTable::Add(const char *news, SQInteger len)
{
  if (len < 0)
    len = SQInteger(strlen(news));
  else if (len == 0)
    news = ""; // an empty string may come as a null pointer, which the byte compare and copy below must not see
  const SQHash newhash = sq_hash_string(news, len);
  const SQHash h = newhash & SQHash(_numofslots - 1);
  const uint16_t bit = filterBit(newhash);
  if (_filters[h] & bit)
  {
    for (SQString *s = _strings[h]; s; s = s->_next)
      if (s->_len == len && memcmp(news, s->_val, size_t(len)) == 0)
        return s;
  }
  else
    __builtin_prefetch(&_strings[h], 1); // the new string's link reads it after the allocation
  if (_numunhashed != 0 && lengthCount(len) != 0)
    for (SQString *s = _unhashed; s; s = s->_next)
      if (s->_len == len && memcmp(news, s->_val, size_t(len)) == 0)
        return s;

  SQString *t = new (sq_vm_alloc_string_block(_sharedstate->_alloc_ctx, SQString::AllocSize(len))) SQString;
  t->_sharedstate = _sharedstate;
  memcpy(t->_val, news, size_t(len));
  t->_val[len] = '\0';
  t->_len = len;
  t->_hash = newhash;
  t->_next = _strings[h];
  _strings[h] = t;
  _filters[h] |= bit;
  lengthCount(len)++;
  _slotused++;
  if (_slotused > _numofslots)
    Resize(_numofslots * 2);
  return t;
}

void SQStringTable::Resize(SQInteger size)
{
  const SQInteger oldsize = _numofslots;
  SQString **oldtable = _strings;
  AllocNodes(size);
  for (SQInteger i = 0; i < oldsize; i++)
  {
    SQString *p = oldtable[i];
    while (p)
    {
      SQString *next = p->_next;
      linkInBucket(p);
      p = next;
    }
  }
  sq_vm_free(_sharedstate->_alloc_ctx, oldtable, bucketBytes(oldsize));
}

void SQStringTable::linkInBucket(SQString *s)
{
  const SQHash h = s->_hash & SQHash(_numofslots - 1);
  s->_next = _strings[h];
  _strings[h] = s;
  _filters[h] |= filterBit(s->_hash);
}

void SQStringTable::unlinkUnhashed(SQString *s)
{
  SQString **at = &_unhashed;
  while (*at != s)
    at = &(*at)->_next;
  *at = s->_next;
  _numunhashed--;
}

bool SQStringTable::unlink(SQString *bs)
{
  if (!bs->_hashed)
  {
    unlinkUnhashed(bs);
    return true;
  }
  const SQHash h = bs->_hash & SQHash(_numofslots - 1);
  for (SQString **at = &_strings[h]; *at; at = &(*at)->_next)
    if (*at == bs)
    {
      *at = bs->_next;
      if (!_strings[h])
        _filters[h] = 0; // the bits of strings gone before are dropped with the last one
      return true;
    }
  return false;
}

void SQStringTable::Remove(SQString *bs)
{
  if (!unlink(bs))
  {
    G_ASSERT(!"String not found in its bucket of the string table");
    return;
  }
  _slotused--;
  lengthCount(bs->_len)--;
  const size_t size = bs->BlockSize();
  bs->~SQString();
  sq_vm_free_string_block(_sharedstate->_alloc_ctx, bs, size);
}

SQHash SQStringTable::Seal(SQString *s)
{
  unlinkUnhashed(s);
  s->_hash = sq_hash_string(s->_val, s->_len);
  s->_hashed = true;
  linkInBucket(s);
  return s->_hash;
}

SQString *SQStringTable::findJoined(SQHash hash, const SQString *a, const SQString *b)
{
  const SQHash h = hash & SQHash(_numofslots - 1);
  if (_filters[h] & filterBit(hash))
    for (SQString *s = _strings[h]; s; s = s->_next)
      if (equals_joined(s, a, b))
        return s;
  for (SQString *s = _unhashed; s; s = s->_next)
    if (equals_joined(s, a, b))
      return s;
  return nullptr;
}

bool SQStringTable::AppendInPlace(SQObjectPtr &dest, SQString *b)
{
  SQString *a = _string(dest);
  const SQInteger la = a->_len, lb = b->_len, len = la + lb;
  if (a->_uiRef != 1 || a->_weakref || a == b || lb == 0)
    return false;
  // The joined bytes may be interned already only while some string of their length is alive; a string
  // that would make the unhashed list too long is hashed now.
  const bool hashNow = lengthCount(len) != 0 || (a->_hashed && _numunhashed >= MAX_UNHASHED);
  SQHash hash = 0;
  if (hashNow)
  {
    hash = hash_joined(a->_val, la, b->_val, lb);
    if (SQString *same = findJoined(hash, a, b))
    {
      dest = SQObjectPtr(same); // drops the last reference to a
      return true;
    }
  }
  // The old string leaves the table as the new one enters it, so the table grows as it would for a new
  // string added beside the old one.
  if (_slotused + 1 > _numofslots)
    Resize(_numofslots * 2);
  // The string that grows in a loop heads the unhashed list and stays there.
  const bool staysFirst = !hashNow && _unhashed == a;
  if (!staysFirst)
    unlink(a);
  lengthCount(la)--;
  const size_t need = SQString::AllocSize(len), have = a->BlockSize();
  if (need > have)
  {
    // Half again as much room (at most 16 MiB more): a loop of appends copies the string a bounded number
    // of times.
    const size_t room = need + std::min(need >> 1, size_t(16) << 20);
    a = static_cast<SQString *>(sq_vm_realloc(_sharedstate->_alloc_ctx, a, have, room));
    a->_spare = SQUnsignedInteger32(room - need);
  }
  else
    a->_spare = SQUnsignedInteger32(have - need);
  copy_bytes(a->_val + la, b->_val, size_t(lb));
  a->_val[len] = '\0';
  a->_len = len;
  lengthCount(len)++;
  if (hashNow)
  {
    a->_hash = hash;
    a->_hashed = true;
    linkInBucket(a);
  }
  else if (staysFirst)
    _unhashed = a; // the block may have moved
  else
  {
    a->_hashed = false;
    a->_next = _unhashed;
    _unhashed = a;
    _numunhashed++;
  }
  dest._unVal.pString = a;
  dest._flags = 0;
  return true;
}
