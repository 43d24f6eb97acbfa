/*
 * Keeps host values alive while analysis records refer to them, pairing one reference taken per
 * record with one release at destruction, and tests tables for a marker slot.
 */
#include "external_value.h"
#include "../arena.h"
#include <sqobject.h>
#include <sqstring.h>
#include <sqtable.h>

namespace SQCompilation
{
ExternalValue *ExternalValueTable::make(const tagSQObject &value, int32_t line, int32_t column, int32_t width)
{
  ExternalValue *r = reinterpret_cast<ExternalValue *>(_arena->allocate(sizeof(ExternalValue)));
  r->value = value;
  r->line = line;
  r->column = column;
  r->width = width;
  sq_value_addref(sq_type(value), value._unVal);
  _records.push_back(r);
  return r;
}

ExternalValueTable::~ExternalValueTable()
{
  // Reads the records themselves, so the arena must still exist when the table is destroyed.
  for (ExternalValue *r : _records)
    sq_value_release(sq_type(r->value), r->value._unVal);
}

bool hasDynamicContent(const tagSQObject &value)
{
  if (sq_type(value) != OT_TABLE)
    return false;
  static const char KEY[] = "__dynamic_content__";
  SQObjectPtr slot;
  return _table(value)->GetStr(KEY, SQInteger(sizeof(KEY) - 1), slot);
}
} // namespace SQCompilation
