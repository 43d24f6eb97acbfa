// The interned names of one code generation, found again by the address of their text: a name is asked for
// at each of its uses (type-method checks, constant and purity scans, lookups, emission), and the tree's
// texts stay where they are while it is generated. Holds one reference to each string until the generation
// ends, so the address always answers the string the VM's table would.
#pragma once
#include "arena.h"
#include <sqobject.h>
#include <sqstring.h>
#include <stdint.h>

struct SQSharedState;

namespace SQCompilation
{
class NameCache
{
public:
  NameCache(Arena *arena, SQSharedState *ss) : _arena(arena), _shared(ss) {}
  ~NameCache();
  NameCache(const NameCache &) = delete;
  NameCache &operator=(const NameCache &) = delete;

  // The interned string of the zero-ended `text`, which must not change while this cache lives.
  SQString *get(const char *text)
  {
    if (__builtin_expect(_slots != nullptr, 1))
    {
      for (uint32_t i = slotOf(text);; i = (i + 1) & _mask)
      {
        const Slot &s = _slots[i];
        if (s.text == text)
          return s.string;
        if (!s.text)
          break;
      }
    }
    return add(text);
  }

private:
  struct Slot
  {
    const char *text;
    SQString *string;
  };
  uint32_t slotOf(const char *text) const
  {
    return uint32_t((uint64_t(uintptr_t(text)) * 0x9E3779B97F4A7C15ull) >> 32) & _mask;
  }
  SQString *add(const char *text);
  void grow();

  Arena *_arena;
  SQSharedState *_shared;
  Slot *_slots = nullptr;
  uint32_t _mask = 0;
  uint32_t _count = 0;
};
} // namespace SQCompilation
