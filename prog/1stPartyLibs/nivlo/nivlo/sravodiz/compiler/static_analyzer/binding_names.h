// The string keys of a host bindings table, which both passes and the known-names table read.
#pragma once
#include <sqobject.h>
#include <sqstring.h>
#include <sqtable.h>

namespace SQCompilation
{
// Calls f(key text, key length) for every key of type string of the table; nothing for a null pointer or a
// value that is not a table. Values and keys of other types are passed over.
template <typename F>
void forEachBindingName(const HSQOBJECT *bindings, F &&f)
{
  if (!bindings || sq_type(*bindings) != OT_TABLE)
    return;
  const SQTable *table = _table(*bindings);
  SQObjectPtr pos, key, val;
  for (SQInteger p; (p = table->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(p))
    if (sq_type(key) == OT_STRING)
      f(_stringval(key), size_t(_string(key)->_len));
}
} // namespace SQCompilation
