// The rule engine's record of one function expression: the function that encloses it, the outer variables
// it may modify, and its normalized parameter names.
#pragma once
#include <vector>

namespace SQCompilation
{
class FunctionExpr;

struct FunctionInfo
{
  // One outer variable the function may modify: the function whose scope declares it, and its name.
  struct Modifiable
  {
    const FunctionExpr *owner;
    const char *name;
  };

  FunctionInfo(const FunctionExpr *owner, const FunctionExpr *declaration) : owner(owner), declaration(declaration) {}

  // Appends (owner, name) unless the list already holds that owner with an equal name text.
  void addModifiable(const char *name, const FunctionExpr *owner);
  // Takes over the pairs of a nested function's record, except those owned by this record's own owner.
  void joinModifiable(const FunctionInfo *other);

  const FunctionExpr *owner; // null for a function at file level
  std::vector<Modifiable> modifiable;
  const FunctionExpr *declaration;
  std::vector<const char *> parameters;
};
} // namespace SQCompilation
