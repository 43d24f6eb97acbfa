/*
 * Finds the node to report a symbol at by casting its untyped declarator according to its kind, so
 * the two must agree.
 */
#include "symbol_info.h"

namespace SQCompilation
{
const Node *SymbolInfo::extractPointedNode() const
{
  if (!declarator)
    return nullptr;
  switch (kind)
  {
    case SK_FUNCTION:
    {
      const FunctionExpr *f = static_cast<const FunctionExpr *>(declarator);
      // The name's own node is preferred, with the whole declaration as fallback.
      return f->_nameId ? static_cast<const Node *>(f->_nameId) : f;
    }
    case SK_VARIABLE:
    case SK_BINDING:
    case SK_ITERATION_VARIABLE:
    {
      const VarDecl *d = static_cast<const VarDecl *>(declarator);
      return d->_nameId ? static_cast<const Node *>(d->_nameId) : d;
    }
    // An enumerator's entry is represented by its value's node.
    case SK_ENUM_CONST: return static_cast<const EnumConst *>(declarator)->val;
    case SK_IMPORT:
    case SK_SYNTHETIC: return nullptr;
    default: return static_cast<const Node *>(declarator);
  }
}
} // namespace SQCompilation
