// A weighted difference of two syntax trees that gives up early: a result above diffLimit only means "too
// different". The caller sets the weights first (every caller uses the values below, with a limit of 4 for
// function bodies and 3 for assigned expressions). Nothing allocates.
#pragma once
#include "../ast.h"
#include <stdint.h>

namespace SQCompilation
{
struct NodeDiffComputer
{
  int32_t kindWeight = 40;       // different kinds, or two directives that differ
  int32_t countBaseWeight = 30;  // two lists of different length, once
  int32_t countItemWeight = 11;  // the same, per element of length difference
  int32_t nullWeight = 30;       // one side present, the other absent
  int32_t incFormWeight = 2;     // prefix against postfix
  int32_t incSignWeight = 1;     // increment against decrement
  int32_t nameWeight = 1;        // different names
  int32_t literalWeight = 1;     // literals of different kind or value
  int32_t declKindWeight = 1;    // `local` against `let`
  int32_t staticFlagWeight = 2;  // a static member against a plain one
  int32_t nullableWeight = 3;    // `.` against `?.`
  int32_t calleeNameWeight = 5;  // calls of differently named plain functions
  int32_t diffLimit = 4;
  // Also ends a node as soon as its own running sum passes diffLimit. A result within the limit is the same
  // either way, one above it still only means "too different"; the similarity rules, which compare every
  // pair of siblings, set it.
  bool stopPastLimit = false;

  int32_t diffNodes(const Node *a, const Node *b) const;
  int32_t diffLiterals(const LiteralExpr *a, const LiteralExpr *b) const;

private:
  struct Sum;
  int32_t diffStatements(const Node *a, const Node *b) const;
  int32_t diffExpressions(const Node *a, const Node *b) const;
  int32_t diffDeclarations(const Node *a, const Node *b) const;
  int32_t diffMembers(const TableExpr *a, const TableExpr *b, Sum &sum) const;
  int32_t countWeight(uint32_t a, uint32_t b) const;
};
} // namespace SQCompilation
