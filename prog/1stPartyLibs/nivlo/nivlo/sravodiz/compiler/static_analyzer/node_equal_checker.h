// Structural equality of syntax trees, and the searches built on it: a subtree holding a node like a given
// one, or an assignment or increment of it. Names and string literals compare by content; nothing allocates.
#pragma once
#include "../ast.h"

namespace SQCompilation
{
class NodeEqualChecker
{
public:
  // Equal when both are absent, the same node, or of one kind with equal parts (compared in a fixed order).
  bool check(const Node *a, const Node *b) const;
  bool cmpLiterals(const LiteralExpr *a, const LiteralExpr *b) const;
  // The members of two tables or classes of equal member count: keys, values and whole flag words.
  bool cmpTable(const TableExpr *a, const TableExpr *b) const;
  // Two node lists of equal length, element by element.
  template <typename T>
  bool cmpNodeVector(const ArenaVector<T *> &a, const ArenaVector<T *> &b) const
  {
    for (uint32_t i = 0; i < a.size(); ++i)
      if (!check(a[i], b[i]))
        return false;
    return true;
  }

private:
  bool checkStatement(const Node *a, const Node *b) const;
  bool checkExpression(const Node *a, const Node *b) const;
  bool checkDeclaration(const Node *a, const Node *b) const;
};

// Names compare by content; an absent name equals only an absent one.
bool same_name(const char *a, const char *b);
// String literals by length and bytes (a literal may hold zero bytes).
bool same_string_literal(const LiteralExpr *a, const LiteralExpr *b);

// Searches a subtree for a node that answers doCheck: the node a visit starts at is checked first; a node
// that answers is not looked into; `deep` decides whether the children of a node that does not are.
class PredicateCheckerVisitor : public Visitor
{
public:
  void visitNode(Node *node) override;
  virtual bool doCheck(const Node *target, const Node *node) const = 0;

  bool deep = false;
  bool result = false;
  const Node *target = nullptr;
};

// A node structurally equal to the target.
class ExistsChecker : public PredicateCheckerVisitor
{
public:
  bool doCheck(const Node *target, const Node *node) const override { return equal.check(target, node); }

  NodeEqualChecker equal;
};

// An `=`, `+=`, `-=`, `*=`, `/=`, `%=` or increment whose written node is equal to the target.
class CheckModificationVisitor : public PredicateCheckerVisitor
{
public:
  bool doCheck(const Node *target, const Node *node) const override;

  NodeEqualChecker equal;
};
} // namespace SQCompilation
