// What a name holds at the current point of the walk: an expression, a host value, several possible values
// or nothing known, with the nullness facts the walk has learnt. One record per name and scope copy, in the
// analysis arena.
#pragma once
#include "../ast.h"
#include "symbol_info.h"
#include <stdint.h>

namespace SQCompilation
{
struct ExternalValue;
struct VarScope;

enum ValueState : int32_t
{
  VS_ASSIGNED = 0, // holds `expression`, the right side of the last assignment
  VS_INITIAL = 1,  // holds the declaration's value: `expression` or `externalValue`
  VS_MIXED = 2,    // several possible values
  VS_UNKNOWN = 3,  // nothing known
  VS_DECLARED = 4, // a declared function or enum, not a tracked value
};

// The one property bit: in flagsPositive "may be null", in flagsNegative "is not null".
constexpr uint32_t VF_NULL = 2;

struct ValueRef
{
  SymbolInfo *info;
  int32_t state;
  Expr *expression;
  ExternalValue *externalValue;
  int32_t evalIndex;     // evalId of the scope current when the value was recorded
  ValueRef *sourceValue; // «local a = b»: the record of b at that moment
  int32_t sourceEvalIndex;
  bool assigned; // an assignment is pending: set by an assignment, cleared by the next read
  VarScope *lastAssigneeScope;
  uint32_t flagsPositive;
  uint32_t flagsNegative;

  // Only variables change their value after the declaration.
  bool isConstant() const { return info->kind != SK_VARIABLE; }
  // Join: the value may come from either path.
  void merge(const ValueRef *other, bool mergeFlags);
  // Meet: the facts of both hold.
  void intersectValue(const ValueRef *other);
};

// Row: the other record's state; column: this record's state.
extern const int32_t mergeMatrix[5][5];

// Line and column of the symbol a record belongs to, for sorting reports; -1 and -1 without a node.
SourceLoc getSymbolLocation(const ValueRef *v);
} // namespace SQCompilation
