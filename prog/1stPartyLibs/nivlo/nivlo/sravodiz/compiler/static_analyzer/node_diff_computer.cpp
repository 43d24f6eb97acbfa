/*
 * Scores how far apart two syntax trees are by walking them side by side and adding weights for
 * mismatches. diffNodes is both the entry and the point of recursion: it settles identical, absent
 * and differently typed nodes, then hands a pair of one kind to the statement, expression or
 * declaration method, which calls back into it for the children. Those methods keep their partial
 * score in a Sum, which also decides when to give up. Names and literals are compared by the
 * helpers of node_equal_checker. The walk changes nothing in the computer, so weights and limit
 * must be set before the first call.
 */
#include "node_diff_computer.h"
#include "node_equal_checker.h"
#include <initializer_list>
#include <utility>

namespace SQCompilation
{
// The difference of one node as it is summed: a limited part that goes past the limit ends the node, which
// then answers what it has added so far.
struct NodeDiffComputer::Sum
{
  // Used for the limit and to recurse through diffNodes. It is a reference, so a Sum must not
  // outlive the call that made it.
  const NodeDiffComputer &c;
  int32_t total = 0;

  // Adds a limited part; true when the node must stop here.
  bool limited(int32_t d)
  {
    // The part is counted even when it ends the node. As long as no weight is negative, a stopped
    // sum is already above the limit, so the parts left out cannot turn it into a match.
    total += d;
    // Without stopPastLimit only the single part is tested: with a limit of 4, parts of 3 and 3
    // let the node run on, and its total of 6 stops the parent instead. With the flag set, the
    // second part already ends this node.
    return d > c.diffLimit || (c.stopPastLimit && total > c.diffLimit);
  }
  // The limited differences of child pairs in order, up to the first that goes past the limit.
  bool children(std::initializer_list<std::pair<const Node *, const Node *>> pairs)
  {
    // The list holds only pointers. Each subtree is compared here, in turn, so pairs after a stop
    // are never walked.
    for (const auto &[x, y] : pairs)
      if (limited(c.diffNodes(x, y)))
        return true;
    return false;
  }
  // Does not test the limit. With stopPastLimit set, the next limited part notices what was added
  // here.
  void add(int32_t d) { total += d; }
  void addIf(bool cond, int32_t w)
  {
    if (cond)
      total += w;
  }
};

namespace
{
// A generated name (of an anonymous function) counts as no name.
const char *function_name(const FunctionExpr *f) { return f->_name && f->_name[0] == '(' ? "" : f->_name; }
} // namespace

// Cost of two lists whose lengths differ: lengths 2 and 5 give 30 + 11 * 3 = 63 with the default
// weights. Equal lengths would still cost the base weight, so callers compare the sizes first.
int32_t NodeDiffComputer::countWeight(uint32_t a, uint32_t b) const
{
  // The sizes are unsigned, so the smaller is taken from the larger to keep the difference from
  // wrapping.
  const uint32_t d = a > b ? a - b : b - a;
  return countBaseWeight + countItemWeight * int32_t(d);
}

// Both literals must be present. The size of the difference does not matter: 1 against 2 costs as
// much as 1 against a string.
int32_t NodeDiffComputer::diffLiterals(const LiteralExpr *a, const LiteralExpr *b) const
{
  return NodeEqualChecker().cmpLiterals(a, b) ? 0 : literalWeight;
}

// Compares any two nodes, either of which may be null. The order of the tests matters: the later
// ones read both nodes, and the methods called below cast both sides by the kind of the first.
int32_t NodeDiffComputer::diffNodes(const Node *a, const Node *b) const
{
  // Also covers two absent children, such as two if statements without an else.
  if (a == b)
    return 0;
  // This, a different kind and a different list length end the comparison without looking deeper.
  // With the default weights they cost at least 30, so diffLimit has to stay below that for a
  // result within the limit to mean that everything weighted was compared.
  if (!a || !b)
    return nullWeight;
  if (a->op() != b->op())
    return kindWeight;
  if (a->isStatement())
    return diffStatements(a, b);
  if (a->isExpression())
    return diffExpressions(a, b);
  if (a->isDeclaration())
    return diffDeclarations(a, b);
  return kindWeight; // the kind marks are never compared
}

// Both nodes must have the same op, which diffNodes has checked. Marks that carry no weight here,
// such as _isRoot of a block or _isLambdaReturn of a return, can differ in a result of 0, so 0 is
// not the same as equality in NodeEqualChecker.
int32_t NodeDiffComputer::diffStatements(const Node *na, const Node *nb) const
{
  Sum s{*this};
  switch (na->op())
  {
    case TO_BLOCK:
    {
      const Block *a = static_cast<const Block *>(na), *b = static_cast<const Block *>(nb);
      // Statements are paired by position only, with no search for an inserted one: a single extra
      // statement costs 41 by default, whatever the rest looks like.
      if (a->_statements.size() != b->_statements.size())
        return countWeight(a->_statements.size(), b->_statements.size());
      for (uint32_t i = 0; i < a->_statements.size(); ++i)
        if (s.limited(diffNodes(a->_statements[i], b->_statements[i])))
          break;
      return s.total;
    }
    case TO_IF:
    {
      const IfStatement *a = static_cast<const IfStatement *>(na), *b = static_cast<const IfStatement *>(nb);
      // The answer of children can be dropped because nothing follows it: the total is right
      // whether or not it stopped early.
      s.children({{a->_cond, b->_cond}, {a->_thenBranch, b->_thenBranch}, {a->_elseBranch, b->_elseBranch}});
      return s.total;
    }
    case TO_WHILE:
    {
      const WhileStatement *a = static_cast<const WhileStatement *>(na), *b = static_cast<const WhileStatement *>(nb);
      s.children({{a->_cond, b->_cond}, {a->_body, b->_body}});
      return s.total;
    }
    case TO_DOWHILE:
    {
      const DoWhileStatement *a = static_cast<const DoWhileStatement *>(na);
      const DoWhileStatement *b = static_cast<const DoWhileStatement *>(nb);
      s.children({{a->_body, b->_body}, {a->_cond, b->_cond}});
      return s.total;
    }
    case TO_FOR:
    {
      const ForStatement *a = static_cast<const ForStatement *>(na), *b = static_cast<const ForStatement *>(nb);
      s.children({{a->_init, b->_init}, {a->_cond, b->_cond}, {a->_modifier, b->_modifier}, {a->_body, b->_body}});
      return s.total;
    }
    case TO_FOREACH:
    {
      const ForeachStatement *a = static_cast<const ForeachStatement *>(na);
      const ForeachStatement *b = static_cast<const ForeachStatement *>(nb);
      s.children({{a->_idx, b->_idx}, {a->_val, b->_val}, {a->_container, b->_container}, {a->_body, b->_body}});
      return s.total;
    }
    case TO_SWITCH:
    {
      const SwitchStatement *a = static_cast<const SwitchStatement *>(na);
      const SwitchStatement *b = static_cast<const SwitchStatement *>(nb);
      if (s.limited(diffNodes(a->_expr, b->_expr)))
        return s.total;
      // The sizes must match before the loop below, which indexes both lists by the size of the
      // first.
      if (a->_cases.size() != b->_cases.size())
        return s.total + countWeight(a->_cases.size(), b->_cases.size());
      // A default branch on one side only is settled before the cases, which saves walking them.
      if ((a->_defaultCase.stmt != nullptr) != (b->_defaultCase.stmt != nullptr))
        return s.total + nullWeight;
      for (uint32_t i = 0; i < a->_cases.size(); ++i)
        if (s.limited(diffNodes(a->_cases[i].val, b->_cases[i].val)) ||
            s.limited(diffNodes(a->_cases[i].stmt, b->_cases[i].stmt)))
          return s.total;
      // Adds nothing when neither switch has a default, as both pointers are then null.
      s.limited(diffNodes(a->_defaultCase.stmt, b->_defaultCase.stmt));
      return s.total;
    }
    case TO_RETURN:
    case TO_YIELD:
    case TO_THROW:
      return diffNodes(static_cast<const TerminateStatement *>(na)->_arg, static_cast<const TerminateStatement *>(nb)->_arg);
    case TO_EXPR_STMT:
      return diffNodes(static_cast<const ExprStatement *>(na)->_expr, static_cast<const ExprStatement *>(nb)->_expr);
    case TO_TRY:
    {
      const TryStatement *a = static_cast<const TryStatement *>(na), *b = static_cast<const TryStatement *>(nb);
      if (s.limited(diffNodes(a->_tryStmt, b->_tryStmt)))
        return s.total;
      // A missing catch clause costs its count alone, without the list weights, and the common ones go on.
      const uint32_t na_ = a->_catches.size(), nb_ = b->_catches.size();
      // Three catches against one add 2, which can still stay within a limit of 4.
      s.add(int32_t(na_ > nb_ ? na_ - nb_ : nb_ - na_));
      for (uint32_t i = 0; i < na_ && i < nb_; ++i)
      {
        const CatchClause &x = a->_catches[i], &y = b->_catches[i];
        // These two parts do not end the node by themselves; the test comes with the body below.
        s.add(diffNodes(x.exceptionType, y.exceptionType) + diffNodes(x.exceptionId, y.exceptionId));
        if (s.limited(diffNodes(x.body, y.body)))
          break;
      }
      return s.total;
    }
    case TO_DIRECTIVE:
    {
      const DirectiveStmt *a = static_cast<const DirectiveStmt *>(na), *b = static_cast<const DirectiveStmt *>(nb);
      const bool same =
        a->_setFlags == b->_setFlags && a->_clearFlags == b->_clearFlags && a->_applyToDefault == b->_applyToDefault;
      return same ? 0 : kindWeight;
    }
    case TO_BREAK:
    case TO_CONTINUE:
    case TO_EMPTY: return 0;
    default: return kindWeight; // imports are never compared
  }
}

// Shared by tables and classes. The sum comes in by reference so that what a class has already
// added for its key and base counts towards the same total and limit.
int32_t NodeDiffComputer::diffMembers(const TableExpr *a, const TableExpr *b, Sum &s) const
{
  // Members are paired by position, so the same members in another order are counted as
  // differences.
  if (a->_members.size() != b->_members.size())
    return s.total + countWeight(a->_members.size(), b->_members.size());
  for (uint32_t i = 0; i < a->_members.size(); ++i)
  {
    const TableMember &x = a->_members[i], &y = b->_members[i];
    if (s.limited(diffNodes(x.key, y.key)) || s.limited(diffNodes(x.value, y.value)))
      break;
    // Masks out the static bit, so differences in the other flag bits cost nothing here.
    s.addIf(((x.flags ^ y.flags) & TMF_STATIC) != 0, staticFlagWeight);
  }
  return s.total;
}

// Expects two nodes of the same op, as diffNodes ensures.
int32_t NodeDiffComputer::diffExpressions(const Node *na, const Node *nb) const
{
  const TreeOp op = na->op();
  Sum s{*this};
  // The range tests here and below rely on the order of TreeOp: an operator placed inside a range
  // must use the class the range casts to. Operators with two operands share one path, as their op
  // is already known to be equal.
  if (TO_NULLC <= op && op <= TO_MODEQ)
  {
    const BinExpr *a = static_cast<const BinExpr *>(na), *b = static_cast<const BinExpr *>(nb);
    s.children({{a->_lhs, b->_lhs}, {a->_rhs, b->_rhs}});
    return s.total;
  }
  if ((TO_NOT <= op && op <= TO_PAREN) || op == TO_DELETE)
    return diffNodes(static_cast<const UnExpr *>(na)->_arg, static_cast<const UnExpr *>(nb)->_arg);
  switch (op)
  {
    case TO_ID: return same_name(static_cast<const Id *>(na)->name(), static_cast<const Id *>(nb)->name()) ? 0 : nameWeight;
    case TO_COMMA:
    case TO_ARRAY:
    {
      // Both list kinds hold their elements in the same vector type, so one loop serves them.
      const ArenaVector<Expr *> &a = op == TO_COMMA ? static_cast<const CommaExpr *>(na)->_expressions
                                                    : static_cast<const ArrayExpr *>(na)->_initializers;
      const ArenaVector<Expr *> &b = op == TO_COMMA ? static_cast<const CommaExpr *>(nb)->_expressions
                                                    : static_cast<const ArrayExpr *>(nb)->_initializers;
      if (a.size() != b.size())
        return countWeight(a.size(), b.size());
      for (uint32_t i = 0; i < a.size(); ++i)
        if (s.limited(diffNodes(a[i], b[i])))
          break;
      return s.total;
    }
    case TO_CODE_BLOCK_EXPR:
      return diffNodes(static_cast<const CodeBlockExpr *>(na)->_block, static_cast<const CodeBlockExpr *>(nb)->_block);
    case TO_LITERAL: return diffLiterals(static_cast<const LiteralExpr *>(na), static_cast<const LiteralExpr *>(nb));
    case TO_BASE:
    case TO_ROOT_TABLE_ACCESS: return 0;
    case TO_INC:
    {
      const IncExpr *a = static_cast<const IncExpr *>(na), *b = static_cast<const IncExpr *>(nb);
      if (s.limited(diffNodes(a->_arg, b->_arg)))
        return s.total;
      // By default x++ against --x costs 2 + 1 = 3, and x++ against ++x costs 2.
      s.addIf(a->_form != b->_form, incFormWeight);
      s.addIf(a->_diff != b->_diff, incSignWeight);
      return s.total;
    }
    case TO_TABLE: return diffMembers(static_cast<const TableExpr *>(na), static_cast<const TableExpr *>(nb), s);
    case TO_CLASS:
    {
      const ClassExpr *a = static_cast<const ClassExpr *>(na), *b = static_cast<const ClassExpr *>(nb);
      if (s.limited(diffNodes(a->_classKey, b->_classKey)) || s.limited(diffNodes(a->_classBase, b->_classBase)))
        return s.total;
      return diffMembers(a, b, s);
    }
    case TO_FUNCTION:
    {
      const FunctionExpr *a = static_cast<const FunctionExpr *>(na), *b = static_cast<const FunctionExpr *>(nb);
      // Two anonymous functions cost nothing here even when their generated names differ, while an
      // anonymous one against a named one costs nameWeight.
      s.addIf(!same_name(function_name(a), function_name(b)), nameWeight);
      if (a->_parameters.size() != b->_parameters.size())
        return s.total + countWeight(a->_parameters.size(), b->_parameters.size());
      for (uint32_t i = 0; i < a->_parameters.size(); ++i)
      {
        const ParamDecl *x = a->_parameters[i], *y = b->_parameters[i];
        // The name and the default value of a parameter form one part. Renaming a function and two
        // of its parameters costs 1 + 1 + 1 = 3 by default, so the body is still compared under a
        // limit of 4.
        if (s.limited((same_name(x->_name, y->_name) ? 0 : nameWeight) + diffNodes(x->_expr, y->_expr)))
          return s.total;
      }
      s.limited(diffNodes(a->_body, b->_body));
      return s.total;
    }
    case TO_GETFIELD:
    {
      const GetFieldExpr *a = static_cast<const GetFieldExpr *>(na), *b = static_cast<const GetFieldExpr *>(nb);
      if (s.limited(diffNodes(a->_receiver, b->_receiver)))
        return s.total;
      // The field name is a text and not a child node, so it is compared here: a.x against a.y
      // costs 1.
      s.addIf(!same_name(a->_fieldName, b->_fieldName), nameWeight);
      s.addIf(a->_isNullable != b->_isNullable, nullableWeight);
      return s.total;
    }
    case TO_GETSLOT:
    {
      const GetSlotExpr *a = static_cast<const GetSlotExpr *>(na), *b = static_cast<const GetSlotExpr *>(nb);
      if (s.limited(diffNodes(a->_receiver, b->_receiver)) || s.limited(diffNodes(a->_key, b->_key)))
        return s.total;
      s.addIf(a->_isNullable != b->_isNullable, nullableWeight);
      return s.total;
    }
    case TO_CALL:
    {
      const CallExpr *a = static_cast<const CallExpr *>(na), *b = static_cast<const CallExpr *>(nb);
      if (a->_args.size() != b->_args.size())
        return countWeight(a->_args.size(), b->_args.size());
      // Both callees must be present. Two plain names get their own weight instead of the one for
      // identifiers: foo(1) against bar(1) costs 5 and so passes a limit of 4, while o.foo(1)
      // against o.bar(1) costs only 1 through the field name.
      const bool namedCallees = a->_callee->op() == TO_ID && b->_callee->op() == TO_ID;
      const int32_t callee = namedCallees
        ? (same_name(static_cast<const Id *>(a->_callee)->name(), static_cast<const Id *>(b->_callee)->name()) ? 0
                                                                                                            : calleeNameWeight)
        : diffNodes(a->_callee, b->_callee);
      if (s.limited(callee))
        return s.total;
      for (uint32_t i = 0; i < a->_args.size(); ++i)
        if (s.limited(diffNodes(a->_args[i], b->_args[i])))
          return s.total;
      s.addIf(a->_isNullable != b->_isNullable, nullableWeight);
      return s.total;
    }
    case TO_TERNARY:
    {
      const TerExpr *a = static_cast<const TerExpr *>(na), *b = static_cast<const TerExpr *>(nb);
      s.children({{a->_cond, b->_cond}, {a->_trueBranch, b->_trueBranch}, {a->_falseBranch, b->_falseBranch}});
      return s.total;
    }
    default: return kindWeight; // set-field and set-slot nodes are never built by the parser
  }
}

// Expects two declarations of the same op. Single declarations simply add up their parts, and the
// limit is applied by the node that holds them.
int32_t NodeDiffComputer::diffDeclarations(const Node *na, const Node *nb) const
{
  Sum s{*this};
  switch (na->op())
  {
    case TO_VAR:
    {
      const VarDecl *a = static_cast<const VarDecl *>(na), *b = static_cast<const VarDecl *>(nb);
      // With the default weights, `local x = 1` against `let y = 2` costs 1 + 1 + 1 = 3.
      return (same_name(a->_name, b->_name) ? 0 : nameWeight) + diffNodes(a->_expr, b->_expr) +
        (a->_isAssignable != b->_isAssignable ? declKindWeight : 0);
    }
    case TO_PARAM:
    {
      const ParamDecl *a = static_cast<const ParamDecl *>(na), *b = static_cast<const ParamDecl *>(nb);
      return (same_name(a->_name, b->_name) ? 0 : nameWeight) + diffNodes(a->_expr, b->_expr);
    }
    case TO_CONST:
    {
      const ConstDecl *a = static_cast<const ConstDecl *>(na), *b = static_cast<const ConstDecl *>(nb);
      return (same_name(a->_name, b->_name) ? 0 : nameWeight) + diffNodes(a->_value, b->_value);
    }
    case TO_DECL_GROUP:
    case TO_DESTRUCTURE:
    {
      const DeclGroup *a = static_cast<const DeclGroup *>(na), *b = static_cast<const DeclGroup *>(nb);
      // Only a destructuring has an initializer of its own, hence the test of the op before the
      // cast. The declared names are then compared as in a plain group, which NodeEqualChecker
      // does not do for a destructuring.
      if (na->op() == TO_DESTRUCTURE && s.limited(diffNodes(static_cast<const DestructuringDecl *>(na)->_initExpr,
                                          static_cast<const DestructuringDecl *>(nb)->_initExpr)))
        return s.total;
      if (a->_decls.size() != b->_decls.size())
        return s.total + countWeight(a->_decls.size(), b->_decls.size());
      for (uint32_t i = 0; i < a->_decls.size(); ++i)
        if (s.limited(diffNodes(a->_decls[i], b->_decls[i])))
          break;
      return s.total;
    }
    case TO_ENUM:
    {
      const EnumDecl *a = static_cast<const EnumDecl *>(na), *b = static_cast<const EnumDecl *>(nb);
      s.addIf(!same_name(a->_name, b->_name), nameWeight);
      if (a->_consts.size() != b->_consts.size())
        return s.total + countWeight(a->_consts.size(), b->_consts.size());
      // A constant costs at most 2 by default, one for the value and one for the name. There is no
      // early end here, so the sum covers all constants.
      for (uint32_t i = 0; i < a->_consts.size(); ++i)
        s.add(diffLiterals(a->_consts[i].val, b->_consts[i].val) +
          (same_name(a->_consts[i].id, b->_consts[i].id) ? 0 : nameWeight));
      return s.total;
    }
    default: return kindWeight;
  }
}
} // namespace SQCompilation
