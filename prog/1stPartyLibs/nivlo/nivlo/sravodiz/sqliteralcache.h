// The cache word after a GET_LITERAL or SET_LITERAL instruction on an instance: the low 40 bits of its class's
// locked type id, the member index value above them.
#pragma once
#include "sqclass.h"

namespace sqliteralcache
{
constexpr unsigned MEMBER_SHIFT = 40;
constexpr SQUnsignedInteger CLASS_ID_MASK = (SQUnsignedInteger(1) << MEMBER_SHIFT) - 1;

// The low 40 bits of a locked class's type id; 0: not cacheable.
inline SQUnsignedInteger class_id(const SQClass *c) { return c->_lockedTypeId & CLASS_ID_MASK; }

// True when w was written for c (cacheable): m is then the member index value it holds (0 for an absent key).
inline bool member_of(const SQClass *c, SQUnsignedInteger w, SQUnsignedInteger &m)
{
  const SQUnsignedInteger cid = class_id(c);
  if (!cid || (w & CLASS_ID_MASK) != cid)
    return false;
  m = w >> MEMBER_SHIFT;
  return true;
}

inline SQUnsignedInteger word(SQUnsignedInteger m, SQUnsignedInteger cid) { return (m << MEMBER_SHIFT) | cid; }
} // namespace sqliteralcache
