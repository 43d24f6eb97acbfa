// Literal, call and naming rules: forgotten substitutions, placeholder indexes, well-known method calls and
// key names that differ from the function stored under them.
//
// Each operation stands at its place in the visits and is empty until its rule family fills it here; the
// visits call them as they are.
#include "checker_visitor.h"
#include "predicates.h"
#include <stdio.h>
#include <string.h>
#include <string_view>

namespace SQCompilation
{
namespace
{
// The names a value's type can have, in the order suggestions are tried.
constexpr const char *runtimeTypeNames[] = {"null", "integer", "float", "bool", "string", "table", "array",
  "generator", "function", "userdata", "thread", "class", "instance", "weakref", "outer"};

std::string_view text_of(const LiteralExpr *literal) { return {literal->s(), literal->_length}; }

bool is_runtime_type_name(std::string_view s)
{
  for (const char *name : runtimeTypeNames)
    if (s == name)
      return true;
  return false;
}

// The one type name whose first letters (three for "in...", else two) start s; null when none or several.
const char *suggest_type_name(std::string_view s)
{
  const char *found = nullptr;
  for (const char *name : runtimeTypeNames)
  {
    const size_t prefix = strncmp(name, "in", 2) == 0 ? 3 : 2;
    if (s.size() < prefix || s.compare(0, prefix, name, prefix) != 0)
      continue;
    if (found)
      return nullptr;
    found = name;
  }
  return found;
}
} // namespace

void CheckerVisitor::checkRuntimeTypeLiteral(const LiteralExpr *literal)
{
  if (reportsMuted || !literal)
    return;
  const std::string_view s = text_of(literal);
  if (is_runtime_type_name(s))
    return;
  char hint[64] = ".";
  if (const char *name = suggest_type_name(s))
    snprintf(hint, sizeof(hint), ". Did you mean '%s'?", name);
  report(literal, DI_INVALID_TYPE_STRING, literal->s(), hint);
}

void CheckerVisitor::checkRuntimeTypeofLiteral(const LiteralExpr *literal)
{
  if (reportsMuted || !literal)
    return;
  const std::string_view s = text_of(literal);
  // Anything else may be the name of a class.
  if (s.empty() || s[0] < 'a' || s[0] > 'z' || is_runtime_type_name(s))
    return;
  const char *name = suggest_type_name(s);
  if (!name)
    return;
  char hint[64];
  snprintf(hint, sizeof(hint), ". Did you mean '%s'?", name);
  report(literal, DI_INVALID_TYPEOF_STRING, literal->s(), hint);
}

void CheckerVisitor::forEachListedString(Expr *e, bool evaluate, void (CheckerVisitor::*check)(const LiteralExpr *))
{
  const auto item = [&](Expr *x) { return evaluate ? findStringLiteral(x) : asStringLiteral(x); };
  for (int depth = 0; depth < MAX_RECURSION; ++depth)
  {
    Expr *m = unwrapConst(evaluate ? maybeEval(e) : e);
    if (!m)
      return;
    if (m->op() == TO_ARRAY)
    {
      for (Expr *x : static_cast<ArrayExpr *>(m)->_initializers)
        (this->*check)(item(x));
      return;
    }
    if (m->op() == TO_TABLE)
    {
      for (const TableMember &member : static_cast<TableExpr *>(m)->_members)
        (this->*check)(item(member.key));
      return;
    }
    // «t.totable()» holds the keys of t.
    if (m->op() != TO_CALL || !static_cast<CallExpr *>(m)->_args.empty())
      return;
    const Expr *callee = unwrapConst(static_cast<CallExpr *>(m)->_callee);
    if (!callee || callee->op() != TO_GETFIELD || strcmp(static_cast<const GetFieldExpr *>(callee)->_fieldName, "totable") != 0)
      return;
    e = static_cast<const GetFieldExpr *>(callee)->_receiver;
  }
}

void CheckerVisitor::checkRuntimeTypeLiteralContainer(Expr *e)
{
  forEachListedString(e, true, &CheckerVisitor::checkRuntimeTypeLiteral);
}

void CheckerVisitor::checkRuntimeTypeofLiteralContainer(Expr *e)
{
  forEachListedString(e, false, &CheckerVisitor::checkRuntimeTypeofLiteral);
}

void CheckerVisitor::checkForgotSubst(LiteralExpr *) {}
void CheckerVisitor::checkSubstArguments(CallExpr *) {}
void CheckerVisitor::checkExtendToAppend(CallExpr *) {}
void CheckerVisitor::checkMergeEmptyTable(CallExpr *) {}
void CheckerVisitor::checkEmptyArrayResize(CallExpr *) {}
void CheckerVisitor::checkKeyNameMismatch(Expr *, Expr *) {}
void CheckerVisitor::checkNewSlotNameMatch(BinExpr *) {}
} // namespace SQCompilation
