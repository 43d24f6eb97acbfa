/*
 * Collects the outer variables a function may modify, comparing names by text and passing a nested
 * function's pairs outward without the receiver's own variables.
 */
#include "function_info.h"
#include <string.h>

namespace SQCompilation
{
void FunctionInfo::addModifiable(const char *name, const FunctionExpr *o)
{
  for (const Modifiable &m : modifiable)
    if (m.owner == o && strcmp(m.name, name) == 0)
      return;
  modifiable.push_back({o, name});
}

void FunctionInfo::joinModifiable(const FunctionInfo *other)
{
  for (const Modifiable &m : other->modifiable)
    if (m.owner != owner)
      addModifiable(m.name, m.owner);
}
} // namespace SQCompilation
