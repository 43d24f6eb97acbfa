/*
 * Replaces the children of syntax tree nodes in place, one routine for each node class that has
 * children to rewrite. Control alternates between two dispatches: Node::transform picks the
 * transformer's operation for a node, the default operation ends in Node::transformChildren, and
 * that picks the class's routine here, which calls transform on each child. Whatever comes back is
 * stored in the slot the child came from, so a replacement takes effect without the transformer
 * knowing the parent. An operation must return a node of the kind the slot accepts, and not null,
 * because the result is used at once for the kind check.
 */
#include "asttransform.h"

namespace SQCompilation
{
namespace
{
// Each child is transformed and stored back in its slot after the kind check of that slot; a wrong kind is
// the transformer's fault and stops at the accessor's check.
inline Expr *expr_of(Node *child, Transformer *t) { return child->transform(t)->asExpression(); }
// Declarations pass here too, since their operations forward to the statement one.
inline Statement *stmt_of(Node *child, Transformer *t) { return child->transform(t)->asStatement(); }

// For optional slots: an empty one stays empty, and the transformer is not asked about it. It is a
// template because a reference to a pointer binds only to a slot of exactly that pointer type.
template <typename T>
void transform_expr_if_set(T *&slot, Transformer *t)
{
  if (slot)
    slot = expr_of(slot, t);
}

// The size is read again at each step, so an expression appended during the walk is transformed as
// well.
void transform_exprs(ArenaVector<Expr *> &list, Transformer *t)
{
  for (uint32_t i = 0; i < list.size(); i++)
    list[i] = expr_of(list[i], t);
}

// Shared by tables and classes; each key is transformed before its value.
void transform_members(ArenaVector<TableMember> &members, Transformer *t)
{
  for (uint32_t i = 0; i < members.size(); i++)
  {
    members[i].key = expr_of(members[i].key, t);
    members[i].value = expr_of(members[i].value, t);
  }
}
} // namespace

void CommaExpr::transformChildren(Transformer *t) { transform_exprs(_expressions, t); }
// The left operand goes first, which matters to a transformer that carries state from one node to
// the next.
void BinExpr::transformChildren(Transformer *t)
{
  _lhs = expr_of(_lhs, t);
  _rhs = expr_of(_rhs, t);
}
void UnExpr::transformChildren(Transformer *t) { _arg = expr_of(_arg, t); }
void CodeBlockExpr::transformChildren(Transformer *t)
{
  Node *block = _block->transform(t);
  // The op is compared before the cast, because static_cast itself verifies nothing. A transformer
  // may replace the block, but only with another block.
  SQ_COMPILER_CHECK(block->op() == TO_BLOCK, "_block->op() == TO_BLOCK");
  _block = static_cast<Block *>(block);
}
void IncExpr::transformChildren(Transformer *t) { _arg = expr_of(_arg, t); }
void ArrayExpr::transformChildren(Transformer *t) { transform_exprs(_initializers, t); }
void TableExpr::transformChildren(Transformer *t) { transform_members(_members, t); }
void ClassExpr::transformChildren(Transformer *t)
{
  // An anonymous class has no key and a class without a parent has no base, so both slots may be
  // empty.
  transform_expr_if_set(_classKey, t);
  transform_expr_if_set(_classBase, t);
  transform_members(_members, t);
}
// Parameters come before the body, so a transformer has seen the declarations by the time it meets
// their uses. Each replacement must again be a parameter declaration.
void FunctionExpr::transformChildren(Transformer *t)
{
  for (uint32_t i = 0; i < _parameters.size(); i++)
    _parameters[i] = _parameters[i]->transform(t)->asDeclaration()->asParam();
  // Runs over the list as it stands after the replacements above, so it is the new parameter whose
  // destructuring is rewritten. The routine for parameters covers only the default value, which is
  // why this is done here.
  for (ParamDecl *p : _parameters)
    if (p->_destructuring)
      p->_destructuring = p->_destructuring->transform(t)->asDestructuringDecl();
  // Re-installed on every walk, replaced or not: the function ends where its body ends.
  setBody(_body->transform(t)->asStatement()->asBlock());
}
void GetFieldExpr::transformChildren(Transformer *t) { _receiver = expr_of(_receiver, t); }
void SetFieldExpr::transformChildren(Transformer *t)
{
  _receiver = expr_of(_receiver, t);
  _value = expr_of(_value, t);
}
void GetSlotExpr::transformChildren(Transformer *t)
{
  _receiver = expr_of(_receiver, t);
  _key = expr_of(_key, t);
}
void SetSlotExpr::transformChildren(Transformer *t)
{
  _receiver = expr_of(_receiver, t);
  _key = expr_of(_key, t);
  _value = expr_of(_value, t);
}
// The callee is transformed before the arguments, and these go from first to last.
void CallExpr::transformChildren(Transformer *t)
{
  _callee = expr_of(_callee, t);
  transform_exprs(_args, t);
}
void TerExpr::transformChildren(Transformer *t)
{
  _cond = expr_of(_cond, t);
  _trueBranch = expr_of(_trueBranch, t);
  _falseBranch = expr_of(_falseBranch, t);
}

// Replacement is one for one. To put several statements in place of one, return a block holding
// them; to drop one, return an empty statement.
void Block::transformChildren(Transformer *t)
{
  for (uint32_t i = 0; i < _statements.size(); i++)
    _statements[i] = stmt_of(_statements[i], t);
}
void IfStatement::transformChildren(Transformer *t)
{
  _cond = expr_of(_cond, t);
  _thenBranch = stmt_of(_thenBranch, t);
  if (_elseBranch)
    _elseBranch = stmt_of(_elseBranch, t);
}
void WhileStatement::transformChildren(Transformer *t)
{
  _cond = expr_of(_cond, t);
  _body = stmt_of(_body, t);
}
// Body before condition, the order in which the loop runs them.
void DoWhileStatement::transformChildren(Transformer *t)
{
  _body = stmt_of(_body, t);
  _cond = expr_of(_cond, t);
}
void ForStatement::transformChildren(Transformer *t)
{
  // The initializer is a declaration or an expression: whatever comes back is kept.
  if (_init)
    _init = _init->transform(t);
  // The modifier is visited before the body although it runs after it, so a stateful transformer
  // must not take the visiting order for the running order.
  transform_expr_if_set(_cond, t);
  transform_expr_if_set(_modifier, t);
  _body = stmt_of(_body, t);
}
void ForeachStatement::transformChildren(Transformer *t)
{
  // The loop variables must come back as variable declarations, and they are visited before the
  // container.
  if (_idx)
    _idx = _idx->transform(t)->asDeclaration()->asVarDecl();
  if (_val)
    _val = _val->transform(t)->asDeclaration()->asVarDecl();
  transform_expr_if_set(_container, t);
  _body = stmt_of(_body, t);
}
void SwitchStatement::transformChildren(Transformer *t)
{
  _expr = expr_of(_expr, t);
  for (uint32_t i = 0; i < _cases.size(); i++)
  {
    _cases[i].val = expr_of(_cases[i].val, t);
    _cases[i].stmt = stmt_of(_cases[i].stmt, t);
  }
  // The default branch is kept apart from the cases and transformed after all of them.
  if (_defaultCase.stmt)
    _defaultCase.stmt = stmt_of(_defaultCase.stmt, t);
}
void TryStatement::transformChildren(Transformer *t)
{
  _tryStmt = stmt_of(_tryStmt, t);
  for (uint32_t i = 0; i < _catches.size(); i++)
  {
    // Taken by reference, so the assignments below change the clause in the list and not a copy.
    // Type and variable must each come back as an Id.
    CatchClause &c = _catches[i];
    if (c.exceptionType)
      c.exceptionType = c.exceptionType->transform(t)->asId();
    c.exceptionId = c.exceptionId->transform(t)->asId();
    c.body = stmt_of(c.body, t);
  }
}
// Serves return, yield and throw; a return without a value has an empty slot.
void TerminateStatement::transformChildren(Transformer *t) { transform_expr_if_set(_arg, t); }
void ExprStatement::transformChildren(Transformer *t) { _expr = expr_of(_expr, t); }

// Serves both variables and parameters: the slot holds the initializer of the one and the default
// value of the other.
void ValueDecl::transformChildren(Transformer *t) { transform_expr_if_set(_expr, t); }
void ConstDecl::transformChildren(Transformer *t) { _value = expr_of(_value, t); }
void DeclGroup::transformChildren(Transformer *t)
{
  for (uint32_t i = 0; i < _decls.size(); i++)
    _decls[i] = _decls[i]->transform(t)->asDeclaration()->asVarDecl();
}
void DestructuringDecl::transformChildren(Transformer *t)
{
  // The class name is needed: without it the call would resolve to this same method and recurse.
  DeclGroup::transformChildren(t);
  _initExpr = expr_of(_initExpr, t);
}

// Each cast leads to the routine of the concrete class. A case added for a class that defines no
// transformChildren of its own would come straight back here and recurse without end.
void Node::transformChildren(Transformer *t)
{
  switch (_op)
  {
    case TO_BLOCK: static_cast<Block *>(this)->transformChildren(t); return;
    case TO_IF: static_cast<IfStatement *>(this)->transformChildren(t); return;
    case TO_WHILE: static_cast<WhileStatement *>(this)->transformChildren(t); return;
    case TO_DOWHILE: static_cast<DoWhileStatement *>(this)->transformChildren(t); return;
    case TO_FOR: static_cast<ForStatement *>(this)->transformChildren(t); return;
    case TO_FOREACH: static_cast<ForeachStatement *>(this)->transformChildren(t); return;
    case TO_SWITCH: static_cast<SwitchStatement *>(this)->transformChildren(t); return;
    case TO_RETURN:
    case TO_YIELD:
    case TO_THROW: static_cast<TerminateStatement *>(this)->transformChildren(t); return;
    case TO_TRY: static_cast<TryStatement *>(this)->transformChildren(t); return;
    case TO_EXPR_STMT: static_cast<ExprStatement *>(this)->transformChildren(t); return;
    case TO_COMMA: static_cast<CommaExpr *>(this)->transformChildren(t); return;
    case TO_CODE_BLOCK_EXPR: static_cast<CodeBlockExpr *>(this)->transformChildren(t); return;
    case TO_INC: static_cast<IncExpr *>(this)->transformChildren(t); return;
    case TO_ARRAY: static_cast<ArrayExpr *>(this)->transformChildren(t); return;
    case TO_TABLE: static_cast<TableExpr *>(this)->transformChildren(t); return;
    case TO_CLASS: static_cast<ClassExpr *>(this)->transformChildren(t); return;
    case TO_FUNCTION: static_cast<FunctionExpr *>(this)->transformChildren(t); return;
    case TO_GETFIELD: static_cast<GetFieldExpr *>(this)->transformChildren(t); return;
    case TO_SETFIELD: static_cast<SetFieldExpr *>(this)->transformChildren(t); return;
    case TO_GETSLOT: static_cast<GetSlotExpr *>(this)->transformChildren(t); return;
    case TO_SETSLOT: static_cast<SetSlotExpr *>(this)->transformChildren(t); return;
    case TO_CALL: static_cast<CallExpr *>(this)->transformChildren(t); return;
    case TO_TERNARY: static_cast<TerExpr *>(this)->transformChildren(t); return;
    case TO_VAR:
    case TO_PARAM: static_cast<ValueDecl *>(this)->transformChildren(t); return;
    case TO_CONST: static_cast<ConstDecl *>(this)->transformChildren(t); return;
    case TO_DECL_GROUP: static_cast<DeclGroup *>(this)->transformChildren(t); return;
    case TO_DESTRUCTURE: static_cast<DestructuringDecl *>(this)->transformChildren(t); return;
    default:
      // The same operator ranges are tested in Node::transform and must stay in step with it. A
      // new kind with children needs its own case above; otherwise it ends here and its children
      // are left as they were without any notice.
      if (TO_NULLC <= _op && _op <= TO_MODEQ)
        static_cast<BinExpr *>(this)->transformChildren(t);
      else if ((TO_NOT <= _op && _op <= TO_PAREN) || _op == TO_DELETE)
        static_cast<UnExpr *>(this)->transformChildren(t);
      return; // kinds without children, mark codes and unknown codes
  }
}
} // namespace SQCompilation
