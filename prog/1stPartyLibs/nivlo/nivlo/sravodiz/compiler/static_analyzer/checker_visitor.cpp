// The visitor's state, its one entry, reports and the records of names.
#include "checker_visitor.h"
#include "binding_names.h"
#include "checker_slots.h"
#include "value_probe.h"
#include "visited_set.h"
#include <stdarg.h>
#include <string.h>

namespace SQCompilation
{
namespace
{
IValueProbe *g_probe = nullptr;
} // namespace

IValueProbe *valueProbe() { return g_probe; }

// Returns the probe that was set before, so a caller can put it back; null takes the probe out.
IValueProbe *setValueProbe(IValueProbe *probe)
{
  IValueProbe *previous = g_probe;
  g_probe = probe;
  return previous;
}

CheckerVisitor::CheckerVisitor(SQCompilationContext &ctx) :
  _ctx(ctx), arena(ctx.arena()), externalValues(ctx.arena()), trueLiteral(true), falseLiteral(false)
{}

CheckerVisitor::~CheckerVisitor()
{
  for (auto &entry : functionInfos)
    entry.second->~FunctionInfo(); // the records are in the arena; their lists are on the heap
}

void CheckerVisitor::analyze(RootBlock *block, const HSQOBJECT *bindings)
{
  SQ_COMPILER_CHECK(currentScope == nullptr, "currentScope == nullptr");
  VarScope *rootScope = VarScope::make(arena, nullptr, nullptr);
  // Must be current before the bindings are declared, as declareSymbol writes into it without a
  // test.
  currentScope = rootScope;
  root = block;
  forEachBinding(bindings, [&](const char *name, size_t length, const tagSQObject &value) {
    // The kind SK_IMPORT keeps host bindings out of applyUnknownInvocationToScope, which forgets
    // variables only.
    ValueRef *v = makeValueRef(makeSymbol(nullptr, SK_IMPORT));
    attachExternalValue(v, value, block);
    declareSymbol(arena_copy_name(arena, name, length), v);
  });
  block->visit(this);
  // Cleared before the release, so that no later lookup starts in a released scope.
  currentScope = nullptr;
  // Host bindings are never reported as unused: the root scope is not checked.
  rootScope->releaseChain();
}

void CheckerVisitor::report(const Node *node, int id, ...)
{
  if (reportsMuted || !node)
    return;
  const int line = node->lineStart(), column = node->columnStart();
  // A node over several lines, or one column wide, is marked by a single column; from column 4 to
  // 9 on one line the width is 5.
  int width = 1;
  if (node->lineEnd() == line && node->columnEnd() - column > 1)
    width = node->columnEnd() - column;
  va_list args;
  va_start(args, id);
  _ctx.vreportDiagnostic(DiagnosticsId(id), line, column, width, args);
  va_end(args);
}

void CheckerVisitor::report(int line, int column, int width, int id, ...)
{
  if (reportsMuted)
    return;
  va_list args;
  va_start(args, id);
  _ctx.vreportDiagnostic(DiagnosticsId(id), line, column, width, args);
  va_end(args);
}

// ---- records and scopes

ValueRef *CheckerVisitor::makeValueRef(SymbolInfo *info)
{
  // Starts without an expression, a host value or facts, so maybeEval stops at the name until the
  // caller fills the record in.
  ValueRef *v = reinterpret_cast<ValueRef *>(arena->allocate(sizeof(ValueRef)));
  *v = {info, VS_ASSIGNED, nullptr, nullptr, currentScope ? currentScope->evalId : 0, nullptr, -1, false, nullptr, 0, 0};
  return v;
}

SymbolInfo *CheckerVisitor::makeSymbol(const void *declarator, SymbolKind kind, bool used)
{
  // The scope current now is kept as the declaring one, and noteModified takes the owning function
  // from it, so a symbol is made while its own scope is current.
  SymbolInfo *info = reinterpret_cast<SymbolInfo *>(arena->allocate(sizeof(SymbolInfo)));
  *info = {declarator, kind, used, false, currentScope};
  return info;
}

void CheckerVisitor::declareSymbol(const char *name, ValueRef *v) { currentScope->symbols.set(name, v); }

CheckerVisitor::Found CheckerVisitor::lookup(const char *name, VarScope *from)
{
  if (!name)
    return {nullptr, nullptr, nullptr};
  // One hash serves the whole chain. The search goes from inner to outer, so a nearer declaration
  // hides a farther one.
  const uint32_t hash = SymbolMap::hashOf(name);
  for (VarScope *s = from; s; s = s->parent)
    if (const SymbolMap::Entry *e = s->symbols.find(name, hash))
      return {s, e->name, e->value};
  return {nullptr, nullptr, nullptr};
}

ValueRef *CheckerVisitor::findValueInScopes(const char *name) { return lookup(name, currentScope).value; }

void CheckerVisitor::pushFunctionScope(VarScope *scope, FunctionExpr *f)
{
  auto it = functionInfos.find(f);
  if (it == functionInfos.end())
  {
    // Made before the scope changes, while currentScope->owner is still the enclosing function. A
    // function walked again keeps its first record.
    FunctionInfo *info = new (arena->allocate(sizeof(FunctionInfo))) FunctionInfo(currentScope->owner, f);
    functionInfos.emplace(f, info);
  }
  currentScope = scope;
}

// The change is filed under the function that declared the name, which applyKnownInvocationToScope
// needs to find the right scope.
void CheckerVisitor::noteModified(const char *key, const SymbolInfo *info)
{
  if (currentInfo)
    currentInfo->addModifiable(key, info->declScope ? info->declScope->owner : nullptr);
}

void CheckerVisitor::visitNode(Node *node)
{
  NodeSlot slot(this, node);
  node->visitChildren(this);
}

// g_probe must be set before the call. Only arguments that are plain names are reported, with a
// null record when the name is not found.
void CheckerVisitor::probeCall(CallExpr *call)
{
  const Expr *callee = call->_callee;
  if (callee->op() != TO_ID || strcmp(static_cast<const Id *>(callee)->name(), g_probe->probeName()) != 0)
    return;
  for (Expr *arg : call->_args)
    if (arg->op() == TO_ID)
    {
      const Id *id = static_cast<const Id *>(arg);
      g_probe->onProbe(_ctx.sourceName(), call, id, findValueInScopes(id->name()), isPotentiallyNullable(arg),
        reportsMuted);
    }
}
} // namespace SQCompilation
