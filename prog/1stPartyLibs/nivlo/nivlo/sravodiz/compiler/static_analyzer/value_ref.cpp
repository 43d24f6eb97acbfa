/*
 * Combines two records of the same name where control-flow paths meet, and finds the source
 * position of a record's symbol. Both operations change the record they are called on and leave
 * the other as it is. Constants keep their state and value through either of them; a variable
 * whose values differ loses its expression and host value.
 */
#include "value_ref.h"
#include "external_value.h"
#include "node_equal_checker.h"
#include "var_scope.h"

namespace SQCompilation
{
// Symmetric: unknown wins over everything, and any other two different states give mixed, so
// ASSIGNED with INITIAL is MIXED. merge looks here only when the states differ.
const int32_t mergeMatrix[5][5] = {
  {VS_ASSIGNED, VS_MIXED, VS_MIXED, VS_UNKNOWN, VS_MIXED},
  {VS_MIXED, VS_INITIAL, VS_MIXED, VS_UNKNOWN, VS_MIXED},
  {VS_MIXED, VS_MIXED, VS_MIXED, VS_UNKNOWN, VS_MIXED},
  {VS_UNKNOWN, VS_UNKNOWN, VS_UNKNOWN, VS_UNKNOWN, VS_UNKNOWN},
  {VS_MIXED, VS_MIXED, VS_MIXED, VS_UNKNOWN, VS_DECLARED},
};

namespace
{
// The scope of the later assignment of two: the other one when this has none or the other is deeper.
VarScope *later_assignee(VarScope *mine, VarScope *other)
{
  // At equal depth this record's own scope stays.
  if (!mine)
    return other;
  if (other && other->depth > mine->depth)
    return other;
  return mine;
}
} // namespace

void ValueRef::merge(const ValueRef *other, bool mergeFlags)
{
  SQ_COMPILER_CHECK(info == other->info, "info == other->info");
  assigned = assigned && other->assigned;
  lastAssigneeScope = later_assignee(lastAssigneeScope, other->lastAssigneeScope);
  if (mergeFlags)
  {
    // "May be null" needs one path, "is not null" needs both: not-null (negative 2) joined with
    // may-be-null (positive 2) gives positive 2, negative 0.
    flagsPositive |= other->flagsPositive;
    flagsNegative &= other->flagsNegative;
  }
  if (state == other->state)
  {
    // The same value on both paths: the expression and the flags stay. Past this point the flags
    // are cleared, because they described a value that is no longer the only one.
    if (isConstant() || NodeEqualChecker().check(expression, other->expression))
      return;
    state = VS_MIXED;
  }
  else if (!isConstant())
    state = mergeMatrix[other->state][state];
  flagsPositive = flagsNegative = 0;
  if (!isConstant())
  {
    expression = nullptr;
    externalValue = nullptr;
  }
  SQ_COMPILER_CHECK((flagsNegative & flagsPositive) == 0, "(flagsNegative & flagsPositive) == 0");
}

void ValueRef::intersectValue(const ValueRef *other)
{
  SQ_COMPILER_CHECK(info == other->info, "info == other->info");
  // Unlike in merge, facts common to both survive even when the values differ: two not-null
  // records give a mixed value that is still not null.
  flagsPositive &= other->flagsPositive;
  flagsNegative &= other->flagsNegative;
  assigned = assigned && other->assigned;
  lastAssigneeScope = later_assignee(lastAssigneeScope, other->lastAssigneeScope);
  if (!isConstant() && !NodeEqualChecker().check(expression, other->expression))
  {
    state = VS_MIXED;
    expression = nullptr;
    externalValue = nullptr;
  }
  SQ_COMPILER_CHECK((flagsNegative & flagsPositive) == 0, "(flagsNegative & flagsPositive) == 0");
}

SourceLoc getSymbolLocation(const ValueRef *v)
{
  const SymbolInfo *info = v->info;
  if (info->kind == SK_IMPORT)
  {
    // An import without a site in the source takes its position from its host value, which must
    // then exist.
    if (const ImportSite *site = static_cast<const ImportSite *>(info->declarator))
      return {site->line, site->column};
    SQ_COMPILER_CHECK(v->externalValue, "v->externalValue");
    return {v->externalValue->line, v->externalValue->column};
  }
  if (const Node *n = info->extractPointedNode())
    return {n->lineStart(), n->columnStart()};
  return {-1, -1};
}
} // namespace SQCompilation
