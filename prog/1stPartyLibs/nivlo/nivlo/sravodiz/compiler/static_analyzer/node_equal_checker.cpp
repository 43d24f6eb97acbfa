/*
 * Decides whether two syntax trees have the same structure and content, and finds nodes in a
 * subtree by that test. check settles null and differently typed nodes, then passes a pair of one
 * kind to the method for statements, expressions or declarations, which calls check again for the
 * children; the first mismatch ends the whole comparison. The equality checker keeps no state. The
 * visitors do: the caller sets the target and the depth, starts the visit, and reads the result
 * afterwards.
 */
#include "node_equal_checker.h"
#include <string.h>

namespace SQCompilation
{
// Takes null on either side, which strcmp does not allow. An empty name is not the same as an
// absent one.
bool same_name(const char *a, const char *b)
{
  if (!a || !b)
    return a == b;
  return strcmp(a, b) == 0;
}

// Both must be string literals, since the string member of the value is read without looking at
// the kind.
bool same_string_literal(const LiteralExpr *a, const LiteralExpr *b)
{
  // Equal lengths are established first, so memcmp reads the same number of bytes from both. For
  // length 0 the pointers are not touched at all.
  return a->_length == b->_length && (a->_length == 0 || memcmp(a->_value.s, b->_value.s, a->_length) == 0);
}

// Both literals must be present. The kind is compared before the value, so the integer 1 and the
// float 1.0 are different, and each accessor below is used only on its own kind.
bool NodeEqualChecker::cmpLiterals(const LiteralExpr *a, const LiteralExpr *b) const
{
  if (a->kind() != b->kind())
    return false;
  switch (a->kind())
  {
    case LK_STRING: return same_string_literal(a, b);
    case LK_INT: return a->i() == b->i();
    case LK_FLOAT: return a->f() == b->f(); // numerically: 0.0 equals -0.0
    case LK_BOOL: return a->b() == b->b();
    // The remaining kinds are equal as soon as the kind is, with no value to compare.
    default: return true;
  }
}

// The caller must have compared the member counts, because b is indexed by the size of a. Order
// counts: {a = 1, b = 2} is not equal to {b = 2, a = 1}.
bool NodeEqualChecker::cmpTable(const TableExpr *a, const TableExpr *b) const
{
  for (uint32_t i = 0; i < a->_members.size(); ++i)
  {
    const TableMember &x = a->_members[i], &y = b->_members[i];
    if (!check(x.key, y.key) || !check(x.value, y.value) || x.flags != y.flags)
      return false;
  }
  return true;
}

// Accepts null on both sides. Once it gets past the first two tests, both nodes exist and share
// one op, which is what lets the methods below cast both by the op of the first.
bool NodeEqualChecker::check(const Node *a, const Node *b) const
{
  // Two absent children are equal through this test, and a shared subtree is not walked.
  if (a == b)
    return true;
  if (!a || !b || a->op() != b->op())
    return false;
  if (a->isStatement())
    return checkStatement(a, b);
  if (a->isExpression())
    return checkExpression(a, b);
  if (a->isDeclaration())
    return checkDeclaration(a, b);
  return false; // the kind marks
}

// Expects two statements of the same op. Parts that may be absent need no test of their own,
// because check answers for null.
bool NodeEqualChecker::checkStatement(const Node *na, const Node *nb) const
{
  switch (na->op())
  {
    case TO_BLOCK:
    {
      const Block *a = static_cast<const Block *>(na), *b = static_cast<const Block *>(nb);
      // The sizes stand before cmpNodeVector because it does not check them, and && keeps it from
      // running on lists of different length. The cheap marks come first, before any subtree is
      // walked.
      return a->_isRoot == b->_isRoot && a->_isBody == b->_isBody && a->_statements.size() == b->_statements.size() &&
        cmpNodeVector(a->_statements, b->_statements);
    }
    case TO_IF:
    {
      const IfStatement *a = static_cast<const IfStatement *>(na), *b = static_cast<const IfStatement *>(nb);
      // An if without an else differs from one with an else, even an empty one, as null equals
      // only null.
      return check(a->_cond, b->_cond) && check(a->_thenBranch, b->_thenBranch) && check(a->_elseBranch, b->_elseBranch);
    }
    case TO_WHILE:
    {
      const WhileStatement *a = static_cast<const WhileStatement *>(na), *b = static_cast<const WhileStatement *>(nb);
      return check(a->_cond, b->_cond) && check(a->_body, b->_body);
    }
    case TO_DOWHILE:
    {
      const DoWhileStatement *a = static_cast<const DoWhileStatement *>(na);
      const DoWhileStatement *b = static_cast<const DoWhileStatement *>(nb);
      return check(a->_body, b->_body) && check(a->_cond, b->_cond);
    }
    case TO_FOR:
    {
      const ForStatement *a = static_cast<const ForStatement *>(na), *b = static_cast<const ForStatement *>(nb);
      return check(a->_init, b->_init) && check(a->_cond, b->_cond) && check(a->_modifier, b->_modifier) &&
        check(a->_body, b->_body);
    }
    case TO_FOREACH:
    {
      const ForeachStatement *a = static_cast<const ForeachStatement *>(na);
      const ForeachStatement *b = static_cast<const ForeachStatement *>(nb);
      return check(a->_idx, b->_idx) && check(a->_val, b->_val) && check(a->_container, b->_container) &&
        check(a->_body, b->_body);
    }
    case TO_SWITCH:
    {
      const SwitchStatement *a = static_cast<const SwitchStatement *>(na);
      const SwitchStatement *b = static_cast<const SwitchStatement *>(nb);
      // The number of cases is compared before the loop, which indexes both lists. Cases are
      // matched by position, so reordered cases are not equal.
      if (!check(a->_expr, b->_expr) || a->_cases.size() != b->_cases.size())
        return false;
      for (uint32_t i = 0; i < a->_cases.size(); ++i)
        if (!check(a->_cases[i].val, b->_cases[i].val) || !check(a->_cases[i].stmt, b->_cases[i].stmt))
          return false;
      // Covers all three outcomes for the default branch: none on either side is equal, one side
      // only is not, and two are compared.
      return check(a->_defaultCase.stmt, b->_defaultCase.stmt);
    }
    case TO_RETURN:
    {
      const ReturnStatement *a = static_cast<const ReturnStatement *>(na);
      const ReturnStatement *b = static_cast<const ReturnStatement *>(nb);
      // A return made for a lambda differs from a written one with the same argument, which is why
      // return is kept apart from yield and throw.
      return a->_isLambdaReturn == b->_isLambdaReturn && check(a->_arg, b->_arg);
    }
    case TO_YIELD:
    case TO_THROW:
      return check(static_cast<const TerminateStatement *>(na)->_arg, static_cast<const TerminateStatement *>(nb)->_arg);
    case TO_EXPR_STMT:
      return check(static_cast<const ExprStatement *>(na)->_expr, static_cast<const ExprStatement *>(nb)->_expr);
    case TO_TRY:
    {
      const TryStatement *a = static_cast<const TryStatement *>(na), *b = static_cast<const TryStatement *>(nb);
      // Catches are matched in order, and the counts must agree before the loop.
      if (!check(a->_tryStmt, b->_tryStmt) || a->_catches.size() != b->_catches.size())
        return false;
      for (uint32_t i = 0; i < a->_catches.size(); ++i)
      {
        const CatchClause &x = a->_catches[i], &y = b->_catches[i];
        // The exception type may be absent, but exceptionId is read directly and must be present
        // in every clause.
        if ((x.exceptionType != nullptr) != (y.exceptionType != nullptr) || !check(x.exceptionType, y.exceptionType) ||
            !same_name(x.exceptionId->name(), y.exceptionId->name()) || !check(x.body, y.body))
          return false;
      }
      return true;
    }
    case TO_BREAK:
    case TO_CONTINUE:
    case TO_EMPTY: return true;
    case TO_DIRECTIVE:
    {
      const DirectiveStmt *a = static_cast<const DirectiveStmt *>(na), *b = static_cast<const DirectiveStmt *>(nb);
      return a->_setFlags == b->_setFlags && a->_clearFlags == b->_clearFlags && a->_applyToDefault == b->_applyToDefault;
    }
    default: return false; // imports are never compared: only the same import is equal
  }
}

// Expects two expressions of the same op.
bool NodeEqualChecker::checkExpression(const Node *na, const Node *nb) const
{
  const TreeOp op = na->op();
  // As op is shared by both nodes, comparing the operands is enough for a binary operator.
  // Operands are not swapped: a + b is not equal to b + a. The bounds depend on the order of
  // TreeOp, which has to keep only BinExpr kinds in this range.
  if (TO_NULLC <= op && op <= TO_MODEQ)
  {
    const BinExpr *a = static_cast<const BinExpr *>(na), *b = static_cast<const BinExpr *>(nb);
    return check(a->_lhs, b->_lhs) && check(a->_rhs, b->_rhs);
  }
  // The same holds for this range and UnExpr. Parentheses are nodes too, so (x) and x are
  // different here.
  if ((TO_NOT <= op && op <= TO_PAREN) || op == TO_DELETE)
    return check(static_cast<const UnExpr *>(na)->_arg, static_cast<const UnExpr *>(nb)->_arg);
  switch (op)
  {
    case TO_ID: return same_name(static_cast<const Id *>(na)->name(), static_cast<const Id *>(nb)->name());
    case TO_COMMA:
    {
      const CommaExpr *a = static_cast<const CommaExpr *>(na), *b = static_cast<const CommaExpr *>(nb);
      return a->_expressions.size() == b->_expressions.size() && cmpNodeVector(a->_expressions, b->_expressions);
    }
    case TO_ARRAY:
    {
      const ArrayExpr *a = static_cast<const ArrayExpr *>(na), *b = static_cast<const ArrayExpr *>(nb);
      return a->_initializers.size() == b->_initializers.size() && cmpNodeVector(a->_initializers, b->_initializers);
    }
    case TO_CODE_BLOCK_EXPR:
      return check(static_cast<const CodeBlockExpr *>(na)->_block, static_cast<const CodeBlockExpr *>(nb)->_block);
    case TO_LITERAL: return cmpLiterals(static_cast<const LiteralExpr *>(na), static_cast<const LiteralExpr *>(nb));
    case TO_BASE:
    case TO_ROOT_TABLE_ACCESS: return true;
    case TO_INC:
    {
      const IncExpr *a = static_cast<const IncExpr *>(na), *b = static_cast<const IncExpr *>(nb);
      // x++, ++x, x-- and --x are four different expressions.
      return a->_form == b->_form && a->_diff == b->_diff && check(a->_arg, b->_arg);
    }
    case TO_TABLE:
    {
      const TableExpr *a = static_cast<const TableExpr *>(na), *b = static_cast<const TableExpr *>(nb);
      return a->_members.size() == b->_members.size() && cmpTable(a, b);
    }
    case TO_CLASS:
    {
      const ClassExpr *a = static_cast<const ClassExpr *>(na), *b = static_cast<const ClassExpr *>(nb);
      // The member counts are compared right before cmpTable, which relies on them.
      return check(a->_classBase, b->_classBase) && check(a->_classKey, b->_classKey) &&
        a->_members.size() == b->_members.size() && cmpTable(a, b);
    }
    case TO_FUNCTION:
    {
      const FunctionExpr *a = static_cast<const FunctionExpr *>(na), *b = static_cast<const FunctionExpr *>(nb);
      // Names are compared as they stand, generated ones included, so two anonymous functions with
      // different generated names are not equal. NodeDiffComputer treats such names as absent
      // instead.
      return a->_isVararg == b->_isVararg && a->_isLambda == b->_isLambda && same_name(a->_name, b->_name) &&
        a->_parameters.size() == b->_parameters.size() && cmpNodeVector(a->_parameters, b->_parameters) &&
        check(a->_body, b->_body);
    }
    case TO_GETFIELD:
    {
      const GetFieldExpr *a = static_cast<const GetFieldExpr *>(na), *b = static_cast<const GetFieldExpr *>(nb);
      // The cheap comparisons stand before the receiver, which can be a long chain: a.b.c against
      // a.b.d is settled without walking a.b.
      return a->_isNullable == b->_isNullable && same_name(a->_fieldName, b->_fieldName) &&
        check(a->_receiver, b->_receiver);
    }
    case TO_GETSLOT:
    {
      const GetSlotExpr *a = static_cast<const GetSlotExpr *>(na), *b = static_cast<const GetSlotExpr *>(nb);
      return a->_isNullable == b->_isNullable && check(a->_key, b->_key) && check(a->_receiver, b->_receiver);
    }
    case TO_CALL:
    {
      const CallExpr *a = static_cast<const CallExpr *>(na), *b = static_cast<const CallExpr *>(nb);
      // The argument counts must agree before cmpNodeVector runs. f(x) and f?(x) differ by
      // _isNullable alone.
      return a->_isNullable == b->_isNullable && check(a->_callee, b->_callee) && a->_args.size() == b->_args.size() &&
        cmpNodeVector(a->_args, b->_args);
    }
    case TO_TERNARY:
    {
      const TerExpr *a = static_cast<const TerExpr *>(na), *b = static_cast<const TerExpr *>(nb);
      return check(a->_cond, b->_cond) && check(a->_trueBranch, b->_trueBranch) &&
        check(a->_falseBranch, b->_falseBranch);
    }
    default: return false; // set-field and set-slot nodes are never built by the parser
  }
}

// Expects two declarations of the same op.
bool NodeEqualChecker::checkDeclaration(const Node *na, const Node *nb) const
{
  switch (na->op())
  {
    case TO_VAR:
    {
      const VarDecl *a = static_cast<const VarDecl *>(na), *b = static_cast<const VarDecl *>(nb);
      // Being assignable is part of the declaration, so `local x = 1` and `let x = 1` are not
      // equal.
      return a->_isAssignable == b->_isAssignable && check(a->_expr, b->_expr) && same_name(a->_name, b->_name);
    }
    case TO_PARAM:
    {
      const ParamDecl *a = static_cast<const ParamDecl *>(na), *b = static_cast<const ParamDecl *>(nb);
      return check(a->_expr, b->_expr) && same_name(a->_name, b->_name);
    }
    case TO_CONST:
    {
      const ConstDecl *a = static_cast<const ConstDecl *>(na), *b = static_cast<const ConstDecl *>(nb);
      // A global constant differs from a local one of the same name and value.
      return a->_isGlobal == b->_isGlobal && same_name(a->_name, b->_name) && check(a->_value, b->_value);
    }
    case TO_DECL_GROUP:
    {
      const DeclGroup *a = static_cast<const DeclGroup *>(na), *b = static_cast<const DeclGroup *>(nb);
      return a->_decls.size() == b->_decls.size() && cmpNodeVector(a->_decls, b->_decls);
    }
    case TO_DESTRUCTURE:
    {
      // The declared names are not compared: two unpackings of one value are the same code.
      const DestructuringDecl *a = static_cast<const DestructuringDecl *>(na);
      const DestructuringDecl *b = static_cast<const DestructuringDecl *>(nb);
      // The kind of unpacking still counts, so taking a value apart as a table and as an array are
      // different.
      return a->_destructType == b->_destructType && check(a->_initExpr, b->_initExpr);
    }
    case TO_ENUM:
    {
      const EnumDecl *a = static_cast<const EnumDecl *>(na), *b = static_cast<const EnumDecl *>(nb);
      // The size test also guards the loop below, which indexes both constant lists.
      if (a->_isGlobal != b->_isGlobal || !same_name(a->_name, b->_name) || a->_consts.size() != b->_consts.size())
        return false;
      // Constants are matched by position, by name as well as by value. Their values are literals
      // and go straight to cmpLiterals, which needs them present.
      for (uint32_t i = 0; i < a->_consts.size(); ++i)
        if (!same_name(a->_consts[i].id, b->_consts[i].id) || !cmpLiterals(a->_consts[i].val, b->_consts[i].val))
          return false;
      return true;
    }
    default: return false;
  }
}

// The target and `deep` must be set before the visit. The result is only ever raised, never
// cleared, so a visitor used for a second search needs it set back to false first.
void PredicateCheckerVisitor::visitNode(Node *node)
{
  if (doCheck(target, node))
    result = true;
  else if (deep)
    node->visitChildren(this);
}

// Looks at the written side only, so reading the target does not count. For the target a.b, `a.b =
// 1` and `a.b++` answer true, while `a = x` and `a.b.c = 1` do not, as their written nodes are not
// equal to a.b.
bool CheckModificationVisitor::doCheck(const Node *t, const Node *node) const
{
  switch (node->op())
  {
    case TO_ASSIGN:
    case TO_PLUSEQ:
    case TO_MINUSEQ:
    case TO_MULEQ:
    case TO_DIVEQ:
    case TO_MODEQ: return equal.check(static_cast<const BinExpr *>(node)->_lhs, t);
    // Neither the form nor the sign is looked at, so prefix, postfix, increment and decrement all
    // count as a write.
    case TO_INC: return equal.check(static_cast<const IncExpr *>(node)->_arg, t);
    default: return false;
  }
}
} // namespace SQCompilation
