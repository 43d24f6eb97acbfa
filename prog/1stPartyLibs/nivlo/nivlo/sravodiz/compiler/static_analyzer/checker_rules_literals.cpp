// Literal, call and naming rules: forgotten substitutions, placeholder indexes, well-known method calls and
// key names that differ from the function stored under them.
#include "checker_visitor.h"
#include "naming.h"
#include "predicates.h"
#include <stdio.h>
#include <string.h>
#include <string>
#include <string_view>
#include <vector>

namespace SQCompilation
{
namespace
{
// The names a value's type can have, in the order suggestions are tried.
constexpr const char *runtimeTypeNames[] = {"null", "integer", "float", "bool", "string", "table", "array",
  "generator", "function", "userdata", "thread", "class", "instance", "weakref", "outer"};

// The view points into the literal and takes the stored length, so it must not outlive the node.
// The literal must be a string.
std::string_view text_of(const LiteralExpr *literal) { return {literal->s(), literal->_length}; }

bool is_runtime_type_name(std::string_view s)
{
  // The match is exact and case-sensitive: "Integer" is not a type name.
  for (const char *name : runtimeTypeNames)
    if (s == name)
      return true;
  return false;
}

// A string literal as written (no unwrapping), or null.
const LiteralExpr *plain_string_literal(const Expr *e)
{
  return e && e->op() == TO_LITERAL && static_cast<const LiteralExpr *>(e)->kind() == LK_STRING
           ? static_cast<const LiteralExpr *>(e)
           : nullptr;
}

// Digits are left out, so a "{0}" placeholder is not taken for a forgotten name; numbered ones are
// handled by checkSubstArguments.
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// "{" followed by a name start and, further on, a "}", in a text that holds none of the markers of
// localisation strings.
bool looks_like_forgotten_substitution(std::string_view s)
{
  // Just the first "{" is looked at, so "{0} {name}" does not match.
  const size_t open = s.find('{');
  if (open == std::string_view::npos || open + 1 >= s.size() || !is_name_start(s[open + 1]))
    return false;
  for (const char *marker : {":i=", ":r=", ":t=", ":p2=", ":p3=", ":tm="})
    if (s.find(marker) != std::string_view::npos)
      return false;
  // Starts after the first letter of the name, so "{a}" is the shortest text that matches.
  return s.find('}', open + 2) != std::string_view::npos;
}

// The index a placeholder's text names: decimal digits whose value stays within 0 to 29; -1 otherwise.
int placeholder_index(std::string_view text)
{
  if (text.empty())
    return -1;
  int value = 0;
  for (char c : text)
  {
    if (c < '0' || c > '9')
      return -1;
    value = value * 10 + (c - '0');
    // Tested after each digit, so a long run of digits cannot overflow value. The limit also keeps
    // the shifts in checkSubstArguments within 32 bits.
    if (value > 29)
      return -1;
  }
  return value;
}

// A call of the named method, the callee as written.
bool is_method_call(const CallExpr *call, const char *method)
{
  const Expr *callee = call->_callee;
  // A true result guarantees that the callee is a GetFieldExpr, which checkEmptyArrayResize relies
  // on for its cast.
  return callee->op() == TO_GETFIELD && strcmp(static_cast<const GetFieldExpr *>(callee)->_fieldName, method) == 0;
}

// The one type name whose first letters (three for "in...", else two) start s; null when none or several.
const char *suggest_type_name(std::string_view s)
{
  const char *found = nullptr;
  for (const char *name : runtimeTypeNames)
  {
    // "integer" and "instance" share their first two letters, so two would not tell them apart:
    // "int" leads to "integer" and "ins" to "instance".
    const size_t prefix = strncmp(name, "in", 2) == 0 ? 3 : 2;
    if (s.size() < prefix || s.compare(0, prefix, name, prefix) != 0)
      continue;
    // The present names all have different prefixes. A new name that shares one with another would
    // leave both without a suggestion.
    if (found)
      return nullptr;
    found = name;
  }
  return found;
}
} // namespace

// Strict form: a string that is not a type name is reported, with a suggestion when one is found.
// Null is accepted because forEachListedString passes on whatever its lookup returns.
void CheckerVisitor::checkRuntimeTypeLiteral(const LiteralExpr *literal)
{
  if (reportsMuted || !literal)
    return;
  const std::string_view s = text_of(literal);
  if (is_runtime_type_name(s))
    return;
  // Without a suggestion the message just ends with a full stop.
  char hint[64] = ".";
  if (const char *name = suggest_type_name(s))
    snprintf(hint, sizeof(hint), ". Did you mean '%s'?", name);
  report(literal, DI_INVALID_TYPE_STRING, literal->s(), hint);
}

// Lenient form: reports just a text in which a type name can be recognised. "sting" starts like
// "string" and is reported; "player" starts like none and passes.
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

// Runs check on the elements of an array or the keys of a table. With evaluate set, the container
// goes through maybeEval and items through findStringLiteral; otherwise both are taken closer to
// how they are written. Other expressions are ignored.
void CheckerVisitor::forEachListedString(Expr *e, bool evaluate, void (CheckerVisitor::*check)(const LiteralExpr *))
{
  const auto item = [&](Expr *x) { return evaluate ? findStringLiteral(x) : asStringLiteral(x); };
  // Each further round steps from a `totable()` call to its receiver, so chained calls are
  // followed up to the limit.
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
      // The keys are checked, not the values stored under them.
      for (const TableMember &member : static_cast<TableExpr *>(m)->_members)
        (this->*check)(item(member.key));
      return;
    }
    // «t.totable()» holds the keys of t.
    if (m->op() != TO_CALL || !static_cast<CallExpr *>(m)->_args.empty())
      return;
    // Reached just for a call without arguments; a callee other than `totable` ends the search.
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

void CheckerVisitor::checkForgotSubst(LiteralExpr *literal)
{
  // The text is tested first, so nodeStack is searched just for strings that could be reported.
  if (reportsMuted || !looks_like_forgotten_substitution(text_of(literal)))
    return;
  const CallExpr *call = nullptr;
  // Takes the innermost enclosing call, and reads a slot's node just after its kind is known to be
  // SST_NODE.
  for (auto slot = nodeStack.rbegin(); slot != nodeStack.rend() && !call; ++slot)
    if (slot->sst == SST_NODE && slot->n->op() == TO_CALL)
      call = static_cast<const CallExpr *>(slot->n);
  if (call)
  {
    const Expr *callee = deparenStatic(call->_callee);
    // Compares node pointers, so the literal must be the argument itself, parentheses aside:
    // inside `loc(key, "{a}" + x)` it is still reported.
    const auto isArgument = [&](uint32_t i) { return call->_args.size() > i && deparenStatic(call->_args[i]) == literal; };
    if (callee->op() == TO_GETFIELD)
    {
      const GetFieldExpr *method = static_cast<const GetFieldExpr *>(callee);
      // Three uses are excused: the literal as receiver of `subst`, as first argument of `split`,
      // and as second argument of `loc`.
      if (deparenStatic(method->_receiver) == literal)
      {
        if (strcmp(method->_fieldName, "subst") == 0)
          return;
      }
      else if (strcmp(method->_fieldName, "split") == 0 && isArgument(0))
        return;
    }
    else if (callee->op() == TO_ID && strcmp(static_cast<const Id *>(callee)->name(), "loc") == 0 && isArgument(1))
      return;
  }
  report(literal, DI_FORGOT_SUBST);
}

void CheckerVisitor::checkSubstArguments(CallExpr *call)
{
  if (reportsMuted)
    return;
  const Expr *callee = deparenStatic(call->_callee);
  if (!callee || callee->op() != TO_GETFIELD || strcmp(static_cast<const GetFieldExpr *>(callee)->_fieldName, "subst") != 0)
    return;
  // Just a literal receiver has a text that can be compared with the arguments.
  const Expr *receiver = deparenStatic(static_cast<const GetFieldExpr *>(callee)->_receiver);
  if (!receiver || receiver->op() != TO_LITERAL || static_cast<const LiteralExpr *>(receiver)->kind() != LK_STRING)
    return;
  const LiteralExpr *literal = static_cast<const LiteralExpr *>(receiver);
  const std::string_view s = text_of(literal);
  // The shortest placeholder, such as "{0}", takes three characters.
  if (s.size() < 3)
    return;
  // Each "}" closes the innermost open "{": one pass pairs every brace with its match.
  std::vector<size_t> open;
  // Bit n is set when placeholder {n} occurs, so repeats of one index count once.
  uint32_t indices = 0;
  int largest = -1;
  for (size_t i = 0; i < s.size(); ++i)
  {
    if (s[i] == '{')
      open.push_back(i);
    else if (s[i] == '}' && !open.empty())
    {
      const size_t start = open.back();
      open.pop_back();
      const int index = start + 2 < s.size() ? placeholder_index(s.substr(start + 1, i - start - 1)) : -1;
      if (index >= 0)
      {
        indices |= 1u << index;
        largest = index > largest ? index : largest;
      }
    }
  }
  // The indexes must run from 0 to largest without a gap: for largest 2 the mask is (2u << 2) - 1
  // = 7, and "{0} {2}" gives 5 and passes. "{0} {1}" gives 3, which matches, and with one argument
  // it is reported. The negative test comes first because shifting by -1 is undefined.
  if (largest < 0 || indices != (2u << largest) - 1 || call->_args.size() > uint32_t(largest))
    return;
  report(literal, DI_SUBST_ARGUMENT_INDEX, largest, int(call->_args.size()));
}

void CheckerVisitor::checkExtendToAppend(CallExpr *call)
{
  // `a.extend([x])` builds an array just to add its elements; an array held in a variable is not
  // matched.
  if (!reportsMuted && is_method_call(call, "extend") && !call->_args.empty() && call->_args[0]->op() == TO_ARRAY)
    report(call, DI_EXTENT_TO_APPEND);
}

void CheckerVisitor::checkMergeEmptyTable(CallExpr *call)
{
  if (reportsMuted || !is_method_call(call, "__merge") || call->_args.size() != 1)
    return;
  const Expr *arg = call->_args[0];
  // Exactly one argument, written as `{}`, adds nothing to the merge.
  if (arg->op() == TO_TABLE && static_cast<const TableExpr *>(arg)->_members.empty())
    report(call, DI_MERGE_EMPTY_TABLE);
}

void CheckerVisitor::checkEmptyArrayResize(CallExpr *call)
{
  if (reportsMuted || !is_method_call(call, "resize"))
    return;
  const Expr *receiver = static_cast<const GetFieldExpr *>(call->_callee)->_receiver;
  // Matches `[].resize(n)`, with the empty array written in place.
  if (receiver->op() == TO_ARRAY && static_cast<const ArrayExpr *>(receiver)->_initializers.empty())
    report(call, DI_EMPTY_ARRAY_RESIZE);
}

void CheckerVisitor::checkKeyNameMismatch(Expr *key, Expr *value)
{
  if (reportsMuted || !key || !value || value->op() != TO_FUNCTION)
    return;
  const FunctionExpr *f = static_cast<const FunctionExpr *>(value);
  // Lambdas, functions without a name and names starting with "(" have no written name to compare
  // with the key.
  if (f->_isLambda || !f->_name || f->_name[0] == '(')
    return;
  std::string_view name;
  // The name comes from the field in `t.name`, from the string in `t["name"]`, or from a key that
  // is itself a string literal. Other keys have no name known here.
  if (key->op() == TO_GETFIELD)
    name = static_cast<const GetFieldExpr *>(key)->_fieldName;
  else if (const LiteralExpr *literal = plain_string_literal(key->op() == TO_GETSLOT ? static_cast<const GetSlotExpr *>(key)->_key : key))
    name = text_of(literal);
  else
    return;
  // A key that could not be an identifier cannot match a function name, so a difference there
  // means nothing.
  if (!looksLikeIdentifier(name) || name == f->_name)
    return;
  // The view need not end with a zero, which the report's text argument needs, so the name is
  // copied.
  const std::string keyName(name);
  report(f, DI_KEY_AND_FUNCTION_NAME, keyName.c_str(), f->_name);
}

// The left side serves as the key and the right side as the value stored under it.
void CheckerVisitor::checkNewSlotNameMatch(BinExpr *bin) { checkKeyNameMismatch(bin->_lhs, bin->_rhs); }
} // namespace SQCompilation
