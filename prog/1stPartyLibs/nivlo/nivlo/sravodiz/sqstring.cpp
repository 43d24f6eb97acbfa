#include "sqstring.h"
#include "sqstate.h"
#include <debug/tmv_fatal.h>
#include <string.h>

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

SQString *SQString::Create(SQSharedState *ss, const char *s, SQInteger len)
{
  return ss->_stringtable->Add(s, len);
}

void SQString::Release() { _sharedstate->_stringtable->Remove(this); }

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
  sq_vm_free(_sharedstate->_alloc_ctx, _strings, sizeof(SQString *) * size_t(_numofslots));
  _strings = nullptr;
}

void SQStringTable::AllocNodes(SQInteger size)
{
  _numofslots = size;
  _strings = (SQString **)sq_vm_malloc(_sharedstate->_alloc_ctx, sizeof(SQString *) * size_t(_numofslots));
  memset(_strings, 0, sizeof(SQString *) * size_t(_numofslots));
}

SQString *SQStringTable::Add(const char *news, SQInteger len)
{
  if (len < 0)
    len = SQInteger(strlen(news));
  const SQHash newhash = sq_hash_string(news, len);
  const SQHash h = newhash & SQHash(_numofslots - 1);
  for (SQString *s = _strings[h]; s; s = s->_next)
    if (s->_len == len && memcmp(news, s->_val, size_t(len)) == 0)
      return s;

  SQString *t = new (sq_vm_malloc(_sharedstate->_alloc_ctx, SQString::AllocSize(len))) SQString;
  t->_sharedstate = _sharedstate;
  memcpy(t->_val, news, size_t(len));
  t->_val[len] = '\0';
  t->_len = len;
  t->_hash = newhash;
  t->_next = _strings[h];
  _strings[h] = t;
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
      const SQHash h = p->_hash & SQHash(_numofslots - 1);
      p->_next = _strings[h];
      _strings[h] = p;
      p = next;
    }
  }
  sq_vm_free(_sharedstate->_alloc_ctx, oldtable, sizeof(SQString *) * size_t(oldsize));
}

void SQStringTable::Remove(SQString *bs)
{
  const SQHash h = bs->_hash & SQHash(_numofslots - 1);
  SQString *prev = nullptr;
  for (SQString *s = _strings[h]; s; prev = s, s = s->_next)
  {
    if (s != bs)
      continue;
    if (prev)
      prev->_next = s->_next;
    else
      _strings[h] = s->_next;
    _slotused--;
    const SQInteger len = s->_len;
    s->~SQString();
    sq_vm_free(_sharedstate->_alloc_ctx, s, SQString::AllocSize(len));
    return;
  }
  G_ASSERT(!"String not found in its bucket of the string table");
}
