// Call rules: argument counts and positions, format strings, callbacks, name-listed functions, persist ids
// and unused results.
#include "checker_visitor.h"
#include "config.h"
#include "function_ret_type_eval.h"
#include "predicates.h"
#include <algorithm>
#include <ctype.h>
#include <sqclosure.h>
#include <sqfuncproto.h>
#include <sqobject.h>
#include <sqstring.h>
#include <stdio.h>
#include <string.h>
#include <string>

namespace SQCompilation
{
namespace
{
bool in_list(const AnalyzerNameList &list, const char *name)
{
  return name && std::find(list.begin(), list.end(), name) != list.end();
}

const LiteralExpr *as_string_literal(const Expr *e)
{
  return e && e->op() == TO_LITERAL && static_cast<const LiteralExpr *>(e)->kind() == LK_STRING
           ? static_cast<const LiteralExpr *>(e)
           : nullptr;
}

bool is_access(const Expr *e) { return e && (e->op() == TO_GETFIELD || e->op() == TO_GETSLOT); }

// The name of an identifier or the field of a field access, as written; null for anything else.
const char *written_name(const Expr *e)
{
  if (!e)
    return nullptr;
  if (e->op() == TO_ID)
    return static_cast<const Id *>(e)->name();
  if (e->op() == TO_GETFIELD)
    return static_cast<const GetFieldExpr *>(e)->_fieldName;
  return nullptr;
}

// Drops underscores and lowers the case, so `on_Click` and `onClick` both become `onclick`. The
// cast matters because tolower is undefined for negative char values.
std::string normalized(const char *name)
{
  std::string out;
  for (; *name; ++name)
    if (*name != '_')
      out += char(tolower((unsigned char)*name));
  return out;
}

// What a call can be checked against: a script function's or a host closure's parameter list.
struct CalleeShape
{
  std::string name;
  // For host values the implicit `this` has already been taken off this count.
  int32_t declared = 0;
  int32_t defaults = 0;
  bool vararg = false;
  std::vector<std::string> parameters; // normalized; empty entries have no name
  // Tells checkArguments to normalize the parameter names before comparing them.
  bool fromHost = false;
};

// A host value's shape; false when the value says nothing about its arguments.
bool host_shape(const tagSQObject &value, CalleeShape &shape)
{
  shape.fromHost = true;
  switch (sq_type(value))
  {
    case OT_CLOSURE:
    {
      const SQFunctionProto *proto = _closure(value)->_function;
      if (!proto)
        return false;
      shape.name = sq_type(proto->_name) == OT_STRING ? _stringval(proto->_name) : "unknown";
      shape.declared = int32_t(proto->_nparameters) - 1; // the implicit `this`
      shape.defaults = int32_t(proto->_ndefaultparams);
      shape.vararg = proto->_varparams != 0;
      // Slot 0 is the implicit `this`, so the names start at 1, in line with the count above.
      for (SQInt32 i = 1; i < proto->_nparameters; ++i)
        if (sq_type(proto->_parameters[i]) == OT_STRING)
          shape.parameters.push_back(_stringval(proto->_parameters[i]));
      return true;
    }
    case OT_NATIVECLOSURE:
    {
      const SQNativeClosure *native = _nativeclosure(value);
      // Zero means that the native function states no argument count, so there is nothing to check
      // a call against.
      if (native->_nparamscheck == 0)
        return false;
      shape.name = sq_type(native->_name) == OT_STRING ? _stringval(native->_name) : "unknown native";
      const SQInteger check = native->_nparamscheck;
      // The size of the count includes `this` and a negative sign marks a variable number: 3 gives
      // two declared parameters, and -3 gives two with vararg set.
      shape.declared = int32_t((check < 0 ? -check : check) - 1);
      shape.vararg = check < 0;
      return true;
    }
    case OT_FUNCPROTO:
      SQ_COMPILER_CHECK(false, "Encountered function proto - internal structure, should not happen");
      return false;
    default: return false;
  }
}

// Turns a parameter list into the smallest and largest accepted argument count. Three parameters
// with one default give 2..3; with vararg the last declared one is taken to collect the rest, so
// the same numbers give 1 and no practical upper limit.
void arity_range(int32_t declared, int32_t defaults, bool vararg, int32_t &min, int32_t &max)
{
  const int32_t m = std::max(declared, 0);
  if (vararg)
  {
    // Without declared parameters there is no collecting one to subtract. Using m - 1 there would
    // give -1, which the unsigned comparison in checkArguments would read as a huge minimum.
    min = declared < 1 ? -defaults : m - 1 - defaults;
    max = 2147483647;
  }
  else
  {
    min = m - defaults;
    max = m;
  }
}

int32_t count_defaults(const FunctionExpr *f)
{
  int32_t d = 0;
  for (const ParamDecl *p : f->_parameters)
    d += p->_expr != nullptr;
  return d;
}
} // namespace

// Handles a callee that evaluates to a ternary, checking each branch that is a function literal.
// True means at least one such branch was found, and checkArguments then does nothing more; false
// lets it look for a single function. The caller tests reportsMuted first, as this method does
// not.
bool CheckerVisitor::checkConditionalCalleeArity(CallExpr *call)
{
  const Expr *f = maybeEval(call->_callee);
  if (!f || f->op() != TO_TERNARY)
    return false;
  const TerExpr *t = static_cast<const TerExpr *>(f);
  const FunctionExpr *literals[2];
  int count = 0;
  for (Expr *branch : {t->_trueBranch, t->_falseBranch})
    if (const Expr *b = maybeEval(branch); b && b->op() == TO_FUNCTION)
      literals[count++] = static_cast<const FunctionExpr *>(b);
  if (count == 0)
    return false;
  char buffer[128];
  // The name is needed for the message alone, so a callee that cannot be named still gets checked
  // under a placeholder.
  const char *name = computeNameRef(call->_callee, buffer, sizeof(buffer));
  if (!name)
    name = "callee";
  const int32_t k = int32_t(call->_args.size());
  // Each branch is judged alone, so a call that fits neither function gives two reports.
  for (int i = 0; i < count; ++i)
  {
    const int32_t p = int32_t(literals[i]->_parameters.size());
    const int32_t d = count_defaults(literals[i]);
    const int32_t m = std::max(p, 0);
    char text[32];
    bool mismatch;
    if (literals[i]->_isVararg)
    {
      // The same bounds as in arity_range: the last declared parameter of a vararg function is not
      // counted as required.
      const int32_t min = p <= 0 ? -d : m - 1 - d;
      mismatch = k < min;
      snprintf(text, sizeof(text), "%d or more", min);
    }
    else
    {
      mismatch = k < m - d || k > m;
      // Two parameters with one default read as `1..2`, and two without defaults as `2`.
      if (d != 0)
        snprintf(text, sizeof(text), "%d..%d", m - d, m);
      else
        snprintf(text, sizeof(text), "%d", m);
    }
    if (mismatch)
      report(call, DI_CONDITIONAL_ARITY_MISMATCH, k, name, text);
  }
  return true;
}

// Looks for something to check the call against in a fixed order: a conditional callee, a script
// function, then a host value. Once a shape is known, it checks the argument count and then
// whether an argument bears the name of a parameter at another position.
void CheckerVisitor::checkArguments(CallExpr *call)
{
  if (reportsMuted || checkConditionalCalleeArity(call))
    return;
  CalleeShape shape;
  bool isConstructor = false;
  const ExternalValue *host = nullptr;
  if (const FunctionInfo *info = findFunctionInfo(call->_callee, isConstructor))
  {
    const FunctionExpr *f = info->declaration;
    shape.name = f->_name ? f->_name : "";
    shape.declared = int32_t(info->parameters.size());
    shape.defaults = count_defaults(f);
    shape.vararg = f->_isVararg;
    // A parameter without a name becomes an empty string instead of being dropped, so that index j
    // below still matches the argument position.
    for (const char *p : info->parameters)
      shape.parameters.push_back(p ? p : "");
  }
  else if ((host = findExternalValue(call->_callee)) == nullptr || !host_shape(host->value, shape))
    return;

  int32_t min, max;
  arity_range(shape.declared, shape.defaults, shape.vararg, min, max);
  const int32_t k = int32_t(call->_args.size());
  if (uint32_t(k) < uint32_t(min) || uint32_t(k) > uint32_t(max))
  {
    report(call, DI_PARAM_COUNT, shape.name.c_str(), min, max, k);
    // The second report points to the function itself: at the recorded position of a host value,
    // or at the node the callee evaluates to.
    if (host)
      report(host->line, host->column, host->width, DI_SEE_OTHER, "the function");
    else if (const Expr *f = maybeEval(call->_callee))
      report(f, DI_SEE_OTHER, "the function");
  }

  const int32_t m = std::max(shape.declared, 0);
  // Both bounds are needed: a native closure gives a count but no names, and then nothing is
  // compared.
  for (int32_t j = 0; j < m && j < int32_t(shape.parameters.size()); ++j)
  {
    const std::string &param = shape.parameters[j];
    if (param.empty())
      continue;
    // The argument name is normalized on each comparison, but the parameter name here just for
    // host functions. Script names are used as FunctionInfo holds them, so they must already be
    // normalized to match.
    const std::string wanted = shape.fromHost ? normalized(param.c_str()) : param;
    for (int32_t i = 0; i < k; ++i)
    {
      const char *argName = written_name(call->_args[i]);
      // A name at its own position is correct. For a function taking (a, b), the call `f(b, a)` is
      // reported twice, once for each misplaced argument.
      if (!argName || i == j || normalized(argName) != wanted)
        continue;
      // Passing on one's own `vargv` right after the declared parameters is normal and not a
      // misplaced argument.
      if (wanted == "vargv" && i == m)
        continue;
      report(call->_args[i], DI_PARAM_POS, param.c_str());
    }
  }
}

// Takes the first string literal among the arguments as the format, wherever it stands, and
// compares its placeholders with the number of arguments after it. `"%d of %d%%"` has two
// placeholders, so one following argument is a mismatch. It has to be written in the call itself;
// a name holding a string is not followed.
void CheckerVisitor::checkFormatArguments(CallExpr *call)
{
  if (reportsMuted)
    return;
  const auto &args = call->_args;
  size_t formatIndex = 0;
  const LiteralExpr *format = nullptr;
  for (; formatIndex < args.size() && !format; ++formatIndex)
    format = as_string_literal(deparenStatic(args[formatIndex]));
  if (!format || format->_length == 0)
    return;
  int32_t placeholders = 0;
  const char *s = format->s();
  for (size_t i = 0; i < format->_length; ++i)
    if (s[i] == '%')
    {
      // `%%` prints a percent sign and takes no argument; stepping over the second one keeps it
      // from being counted as a placeholder.
      if (i + 1 < format->_length && s[i + 1] == '%')
        ++i;
      else
        ++placeholders;
    }
  const size_t after = args.size() - formatIndex; // formatIndex is one past the format string
  // A string without placeholders passes whatever follows it, as it may not be meant as a format
  // at all.
  if (placeholders == 0 || after == size_t(placeholders))
    return;
  const char *name = extractFunctionName(call);
  if (!name)
    return;
  std::string lowered(name);
  for (char &c : lowered)
    c = char(tolower((unsigned char)c));
  // An entry may match in the middle of the called name. The name is lowered but the entries are
  // not, so an entry has to be in lower case to match.
  for (const std::string &entry : format_function_name)
    if (lowered.find(entry) != std::string::npos)
    {
      report(args[formatIndex - 1], DI_FORMAT_ARGUMENTS_COUNT);
      return;
    }
}

// Uses the evaluated callee, so the name may differ from the one written in the call. A field
// access counts just when its object is an identifier with `math` in its normalized name, which
// leaves out the min or max methods of other objects.
void CheckerVisitor::checkSameArgsInCall(CallExpr *call)
{
  if (reportsMuted)
    return;
  const Expr *f = maybeEval(call->_callee);
  const char *name = nullptr;
  if (f && f->op() == TO_ID)
    name = static_cast<const Id *>(f)->name();
  else if (f && f->op() == TO_GETFIELD)
  {
    const Expr *object = static_cast<const GetFieldExpr *>(f)->_receiver;
    if (object->op() == TO_ID && normalized(static_cast<const Id *>(object)->name()).find("math") != std::string::npos)
      name = static_cast<const GetFieldExpr *>(f)->_fieldName;
  }
  if (!name)
    return;
  // One row for each function: the exact argument count, and the two positions that should not
  // hold equal expressions. For `clamp` these are the limits, so `clamp(x, a, a)` is reported
  // while an x equal to a limit passes.
  struct SameArgs
  {
    const char *name;
    size_t required;
    size_t first, second;
  };
  static const SameArgs table[] = {{"min", 2, 0, 1}, {"max", 2, 0, 1}, {"clamp", 3, 1, 2}};
  for (const SameArgs &row : table)
    if (strcmp(row.name, name) == 0 && call->_args.size() == row.required &&
        equalChecker.check(deparen(call->_args[row.first]), deparen(call->_args[row.second])))
      report(call, DI_SAME_ARGS_IN_CALL, name);
}

// The callback of a call whose name is in `list`: maybeEval of the first argument (or the argument as
// written, through parentheses and static memos), when it is a function literal.
static const FunctionExpr *listed_callback(CheckerVisitor &checker, CallExpr *call, const AnalyzerNameList &list,
  bool evaluate, const char *&name)
{
  // Set before the tests, so the caller may use name as a non-null string just when a callback is
  // returned.
  name = checker.extractFunctionName(call);
  if (!in_list(list, name) || call->_args.empty())
    return nullptr;
  const Expr *cb = evaluate ? checker.maybeEval(call->_args[0]) : deparenStatic(call->_args[0]);
  return cb && cb->op() == TO_FUNCTION ? static_cast<const FunctionExpr *>(cb) : nullptr;
}

// Reports a callback that can end without giving a value, either by running off its end or through
// a return that yields nothing. One such path is enough, even if the others return a value.
void CheckerVisitor::checkCallbackReturnValue(CallExpr *call)
{
  if (reportsMuted)
    return;
  const char *name;
  const FunctionExpr *cb = listed_callback(*this, call, function_requires_result_from_callback, true, name);
  if (!cb)
    return;
  FunctionReturnTypeEvaluator eval(this);
  const ReturnTypeResult r = eval.evalStmt(cb->_body);
  if (!r.terminates || (r.kinds & RK_NOTHING))
    report(call->_args[0], DI_CALLBACK_SHOULD_RETURN_VALUE, name);
}

void CheckerVisitor::checkCallbackShouldNotReturn(CallExpr *call)
{
  if (reportsMuted)
    return;
  const char *name;
  const FunctionExpr *cb = listed_callback(*this, call, function_ignores_callback_result, true, name);
  if (!cb)
    return;
  // «@(v) foo(v)»: a short lambda forwarding to a call says nothing about wanting a result.
  const Block *body = cb->_body;
  if (cb->_isLambda && body && body->_statements.size() == 1 && body->_statements[0]->op() == TO_RETURN)
  {
    const Expr *value = static_cast<const ReturnStatement *>(body->_statements[0])->_arg;
    if (value && value->op() == TO_CALL)
      return;
  }
  FunctionReturnTypeEvaluator eval(this);
  const ReturnTypeResult r = eval.evalStmt(body);
  // Reported as soon as one path returns a value of a definite kind. Calls and undetermined
  // results are let through because their kind is not known here, and throwing returns nothing.
  if (r.kinds & ~(RK_NOTHING | RK_CALL | RK_UNDETERMINED | RK_THROW))
    report(call->_args[0], DI_CALLBACK_SHOULD_NOT_RETURN, name);
}

// Looks just at a literal written in the call; unlike the two callback rules above, it does not
// follow a name bound to a function.
void CheckerVisitor::checkBooleanLambda(CallExpr *call)
{
  if (reportsMuted)
    return;
  const char *name;
  const FunctionExpr *cb = listed_callback(*this, call, function_takes_boolean_lambda, false, name);
  if (!cb)
    return;
  FunctionReturnTypeEvaluator eval(this);
  const ReturnTypeResult r = eval.evalStmt(cb->_body);
  // Null, booleans and numbers serve as a condition, and calls or undetermined results get the
  // benefit of the doubt. Any other kind is reported, as is a body that can run off its end.
  if (!r.terminates || (r.kinds & ~(RK_NULL | RK_BOOL | RK_NUMBER | RK_CALL | RK_UNDETERMINED)))
    report(call->_args[0], DI_BOOL_LAMBDA_REQUIRED, name);
}

void CheckerVisitor::checkForbiddenCall(CallExpr *call)
{
  if (reportsMuted)
    return;
  const char *name = extractFunctionName(call);
  if (in_list(function_forbidden, name))
    report(call, DI_FORBIDDEN_FUNCTION, name);
}

// The path is evaluated, so one held in a name that maybeEval can follow is checked like a literal
// in the call.
void CheckerVisitor::checkForbiddenParentDir(CallExpr *call)
{
  if (reportsMuted || call->_args.empty() || !in_list(function_forbidden_parent_dir, extractFunctionName(call)))
    return;
  const LiteralExpr *path = as_string_literal(maybeEval(call->_args[0]));
  if (!path)
    return;
  const char *dots = strstr(path->s(), "..");
  // strstr found two characters, so dots[2] is at worst the terminating zero. The separator test
  // tells `../a` from a name such as `a..b`.
  if (dots && (dots[2] == '/' || dots[2] == '\\'))
    report(call, DI_FORBIDDEN_PARENT_DIR);
}

void CheckerVisitor::checkCallFromRoot(CallExpr *call)
{
  if (reportsMuted)
    return;
  const char *name = extractFunctionName(call);
  if (!in_list(function_must_be_called_from_root, name))
    return;
  // A class or function anywhere on the stack means the call is not run directly at file level.
  // Leaving at the first one gives a single report however deep the nesting is.
  for (const StackSlot &slot : nodeStack)
    if (slot.sst == SST_NODE && (slot.n->op() == TO_CLASS || slot.n->op() == TO_FUNCTION))
    {
      report(call, DI_CALL_FROM_ROOT, name);
      return;
    }
}

// Finds the id argument of the two supported forms, `persist(id, ...)` and `mkWatched(persist, id,
// ...)`, and reports an id already used. Ids that do not evaluate to a string literal cannot be
// compared and are left out.
void CheckerVisitor::checkPersistCall(CallExpr *call)
{
  if (reportsMuted)
    return;
  const char *name = extractFunctionName(call);
  if (!name || call->_args.size() < 2)
    return;
  Expr *id = nullptr;
  if (strcmp(name, "persist") == 0)
    id = call->_args[0];
  else if (strcmp(name, "mkWatched") == 0)
  {
    const Expr *first = maybeEval(call->_args[0]);
    if (first && first->op() == TO_ID && strcmp(static_cast<const Id *>(first)->name(), "persist") == 0)
      id = call->_args[1];
  }
  const LiteralExpr *s = id ? as_string_literal(maybeEval(id)) : nullptr;
  if (!s)
    return;
  // The set keeps the ids of earlier calls, so the first use is stored silently and later ones are
  // reported. Skipping the muted pass matters here: a call in a loop body would otherwise collide
  // with itself.
  if (!persistIds.insert(s->s()).second)
    report(id, DI_DUPLICATE_PERSIST_ID, s->s());
}

void CheckerVisitor::checkUnwantedModification(CallExpr *call)
{
  if (reportsMuted || !is_access(call->_callee) || !in_list(function_modifies_object, extractFunctionName(call)))
    return;
  // Just the innermost node on the stack is looked at. If it creates a slot, the result of the
  // call is stored, so the change is not lost.
  for (auto it = nodeStack.rbegin(); it != nodeStack.rend(); ++it)
  {
    if (it->sst != SST_NODE)
      continue;
    if (it->n->op() == TO_NEWSLOT)
      return;
    break;
  }
  const Expr *object = deparenStatic(static_cast<const AccessExpr *>(call->_callee)->_receiver);
  const Expr *a = nullptr, *b = nullptr;
  if (object && object->op() == TO_NULLC)
  {
    a = static_cast<const BinExpr *>(object)->_lhs;
    b = static_cast<const BinExpr *>(object)->_rhs;
  }
  else if (object && object->op() == TO_TERNARY)
  {
    a = static_cast<const TerExpr *>(object)->_trueBranch;
    b = static_cast<const TerExpr *>(object)->_falseBranch;
  }
  else
    return;
  const auto literal = [](const Expr *e) {
    e = unwrap(e);
    return e && (e->op() == TO_ARRAY || e->op() == TO_TABLE || e->op() == TO_CLASS || e->op() == TO_FUNCTION);
  };
  // One literal side is the doubtful case. With two literals the object is a temporary either way,
  // and with none both sides may be lasting objects.
  if (literal(a) != literal(b))
    report(call, DI_UNWANTED_MODIFICATION, extractFunctionName(call));
}

// Both hand over to the container and shared-default reports of the member rules, which are not here yet.
void CheckerVisitor::checkContainerModification(CallExpr *call)
{
  if (reportsMuted || !is_access(call->_callee) || !in_list(function_modifies_object, extractFunctionName(call)))
    return;
  reportModifyIfContainer(static_cast<const AccessExpr *>(call->_callee)->_receiver, call);
}

void CheckerVisitor::checkMutatingSharedDefault(CallExpr *call)
{
  // The callee is seen through parentheses and static memos here, whereas
  // checkContainerModification tests it as written.
  const Expr *callee = deparenStatic(call->_callee);
  if (reportsMuted || !is_access(callee) || !in_list(function_modifies_object, extractFunctionName(call)))
    return;
  reportMutatingSharedDefault(static_cast<const AccessExpr *>(callee)->_receiver, call);
}

// Returns the parameter named by e when it may still hold a mutable default, so that changing it
// would change the default itself; otherwise null.
const ParamDecl *CheckerVisitor::findMutatedSharedDefaultParam(const Expr *e)
{
  e = deparenStatic(e);
  if (!e || e->op() != TO_ID)
    return nullptr;
  const ValueRef *v = findValueInScopes(static_cast<const Id *>(e)->name());
  // An assignment or a known state means the parameter has been given another value since entry,
  // and the default is no longer what gets changed.
  if (!v || v->info->kind != SK_PARAMETER || !v->info->declarator || v->state != VS_UNKNOWN || v->assigned)
    return nullptr;
  const ParamDecl *decl = static_cast<const ParamDecl *>(v->info->declarator);
  return isMutableDefaultValue(decl->_expr) ? decl : nullptr;
}

// Listed names need their result used in any case. A boolean-looking name does too, unless its one
// argument also looks boolean, for `isVisible(true)` reads like a setter and not like a question.
bool CheckerVisitor::shouldCallResultBeUtilized(const char *name, const CallExpr *call)
{
  if (!name)
    return false;
  if (in_list(function_result_must_be_utilized, name))
    return true;
  if (!nameLooksBoolean(name))
    return false;
  if (call->_args.size() != 1)
    return true;
  Expr *a = call->_args[0];
  if (looksLikeBooleanExpr(a))
    return false;
  if (a->op() == TO_ID && nameLooksBoolean(static_cast<const Id *>(a)->name()))
    return false;
  if (a->op() == TO_CALL)
  {
    const CallExpr *inner = static_cast<const CallExpr *>(a);
    // An inner call whose own result ought to be used counts as such an argument and excuses the
    // outer call. The recursion goes one nested call deeper each time, so it ends with the written
    // nesting.
    if (const char *innerName = written_name(inner->_callee); innerName && shouldCallResultBeUtilized(innerName, inner))
      return false;
  }
  // The argument as written told nothing, so its evaluated value gets the last word: a name
  // holding a boolean expression excuses the call as well.
  return !looksLikeBooleanExpr(maybeEval(a));
}

void CheckerVisitor::checkUnutilizedResult(ExprStatement *stmt)
{
  if (reportsMuted)
    return;
  const Expr *e = stmt->_expr;
  if (!e)
    return;
  if (e->op() != TO_CALL)
  {
    // These operators do something by themselves, so they are valid as statements; whatever else
    // reaches the default is reported. A new operator with an effect of its own has to be added
    // here.
    switch (e->op())
    {
      case TO_ASSIGN: case TO_NEWSLOT: case TO_PLUSEQ: case TO_MINUSEQ: case TO_MULEQ: case TO_DIVEQ:
      case TO_MODEQ: case TO_INC: case TO_DELETE: case TO_AWAIT:
        return;
      default: report(stmt, DI_RESULT_NOT_UTILIZED); return;
    }
  }
  const CallExpr *call = static_cast<const CallExpr *>(e);
  // A callee that is neither an identifier nor a field access has no name, and
  // shouldCallResultBeUtilized answers false for it, so such calls pass.
  const char *name = written_name(call->_callee);
  if (shouldCallResultBeUtilized(name, call))
    report(call, DI_NAMED_LIKE_SHOULD_RETURN, name);
}
} // namespace SQCompilation
