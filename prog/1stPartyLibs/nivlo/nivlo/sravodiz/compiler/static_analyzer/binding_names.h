// The string keys (and values) of a host bindings table, which both passes and the known-names table read.
#pragma once
#include <sqobject.h>
#include <sqstring.h>
#include <sqtable.h>
#include "../arena.h"
#include <string.h>

namespace SQCompilation
{
// Calls f(key text, key length, value) for every key of type string of the table, in the table's order;
// nothing for a null pointer or a value that is not a table. Keys of other types are passed over.
template <typename F>
void forEachBinding(const HSQOBJECT *bindings, F &&f)
{
  if (!bindings || sq_type(*bindings) != OT_TABLE)
    return;
  const SQTable *table = _table(*bindings);
  SQObjectPtr pos, key, val;
  for (SQInteger p; (p = table->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(p))
    if (sq_type(key) == OT_STRING)
      f(_stringval(key), size_t(_string(key)->_len), static_cast<const tagSQObject &>(val));
}

// A binding's key as a zero-terminated text in the arena: the scopes keep it for the whole analysis.
inline const char *arena_copy_name(Arena *arena, const char *text, size_t length)
{
  char *copy = reinterpret_cast<char *>(arena->allocate(length + 1));
  memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

// The same with the key alone.
template <typename F>
void forEachBindingName(const HSQOBJECT *bindings, F &&f)
{
  forEachBinding(bindings, [&](const char *name, size_t length, const tagSQObject &) { f(name, length); });
}
} // namespace SQCompilation
