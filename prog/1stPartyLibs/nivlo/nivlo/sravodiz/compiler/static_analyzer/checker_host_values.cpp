// Real values in the analysis: host values attached to records, destructuring of host values, `require`
// resolved through the host's "require_optional", the names imports declare, and the global names recorded
// for the cross-file report.
#include "analyzer.h"
#include "checker_slots.h"
#include "checker_visitor.h"
#include "config.h"
#include "predicates.h"
#include <sqobject.h>
#include <string.h>

namespace SQCompilation
{
namespace
{
// The width a report at the node has: the node's own on one line, else 1.
int node_width(const Node *n)
{
  const int w = n->columnEnd() - n->columnStart();
  return n->lineEnd() == n->lineStart() && w > 1 ? w : 1;
}

// A weak reference stands for the value it refers to (null once that is gone).
tagSQObject strong(const tagSQObject &value)
{
  if (sq_type(value) == OT_WEAKREF)
    return _weakref(value)->_obj;
  return value;
}

// The answer of `require_optional` for one module: the value, or false when the call failed.
bool call_require_optional(HSRAVODIZVM vm, const tagSQObject &function, const char *module, size_t length,
  tagSQObject &result)
{
  sq_pushobj(vm, function);
  sq_pushnull(vm);
  sq_pushstring(vm, module, SQInteger(length));
  if (SQ_FAILED(sq_call(vm, 2, SQTrue, SQFalse)))
    return false;
  sq_getstackobj(vm, -1, &result);
  return true;
}
} // namespace

void CheckerVisitor::attachExternalValue(ValueRef *v, const tagSQObject &value, const Node *location)
{
  SQ_COMPILER_CHECK(location, "location");
  attachExternalValue(v, value, location->lineStart(), location->columnStart(), node_width(location));
}

void CheckerVisitor::attachExternalValue(ValueRef *v, const tagSQObject &value, int line, int column, int width)
{
  v->state = VS_INITIAL;
  v->externalValue = externalValues.make(value, line, column, width);
  if (sq_type(value) == OT_NULL)
  {
    v->flagsPositive |= VF_NULL;
    v->flagsNegative &= ~VF_NULL;
  }
}

ValueRef *CheckerVisitor::makeExternalValueRef(const tagSQObject &value, const Node *location)
{
  SymbolInfo *info = makeSymbol(nullptr, SK_SYNTHETIC);
  ValueRef *v = makeValueRef(info);
  attachExternalValue(v, value, location);
  return v;
}

ExternalValue *CheckerVisitor::findExternalValue(const Expr *e)
{
  e = deparenStatic(e);
  if (!e)
    return nullptr;
  const ValueRef *v = findValueForExpr(e);
  return v ? v->externalValue : nullptr;
}

void CheckerVisitor::destructureHostValue(DestructuringDecl *d, const tagSQObject &value)
{
  HSRAVODIZVM vm = _ctx.getVm();
  const bool tableForm = d->_destructType == DT_TABLE;
  const SQObjectType type = sq_type(value);
  switch (type)
  {
    case OT_NULL:
      for (VarDecl *var : d->_decls)
        checkDestructuredVarDefault(d, var);
      return;
    case OT_TABLE:
    case OT_CLASS:
    case OT_INSTANCE:
    case OT_ARRAY:
      if (tableForm != (type != OT_ARRAY))
      {
        report(d, DI_DESTRUCTURED_TYPE, GetTypeName(value));
        return;
      }
      break;
    default: report(d, DI_DESTRUCTURED_TYPE, GetTypeName(value)); return;
  }

  const SQInteger top = sq_gettop(vm);
  const SQInteger size = type == OT_ARRAY ? sq_obj_getsize(&value) : 0;
  SQInteger index = 0;
  for (VarDecl *var : d->_decls)
  {
    ValueRef *vv = astValues.count(var) ? astValues[var] : nullptr;
    SQ_COMPILER_CHECK(vv, "vv");
    // A table's slot (key compared as a string), a class member (a method, or a field's default), an
    // instance's member (a method, or the field's value), or an array's element.
    if (type == OT_ARRAY)
      sq_pushinteger(vm, index);
    else
      sq_pushstring(vm, var->_name, -1);
    HSQOBJECT key, found;
    sq_getstackobj(vm, -1, &key);
    const bool present = (type != OT_ARRAY || index < size) && SQ_SUCCEEDED(sq_obj_get(vm, &value, &key, &found, SQTrue));
    if (present)
      attachExternalValue(vv, strong(found), var);
    else
      checkDestructuredVarDefault(d, var);
    sq_settop(vm, top);
    ++index;
  }
}

void CheckerVisitor::resolveRequire(CallExpr *call, const char *module, size_t length)
{
  HSRAVODIZVM vm = _ctx.getVm();
  if (sq_checkcompilationoption(vm, CO_STATIC_ANALYSIS_SKIP_REQUIRE_RESOLUTION) ||
      _ctx.isRequireDisabled(call->lineStart(), call->columnStart()))
    return;
  const ValueRef *r = findValueInScopes("require_optional");
  if (!r || !r->externalValue)
    return;
  // The host's function loads (and runs) the module; it may analyse other files meanwhile.
  const SQInteger top = sq_gettop(vm);
  tagSQObject result;
  if (call_require_optional(vm, r->externalValue->value, module, length, result) && sq_type(result) != OT_NULL)
    astValues[call] = makeExternalValueRef(result, call);
  else if (do_report_missing_modules)
  {
    report(call, DI_MISSING_MODULE, module);
    tagSQObject none;
    none._type = OT_NULL;
    none._flags = 0;
    none._unVal.raw = 0;
    astValues[call] = makeExternalValueRef(none, call);
  }
  sq_settop(vm, top);
}

void CheckerVisitor::noteRequiredModule(CallExpr *call, const char *module)
{
  // Only requires at file level count: the root block's slot and the statement's.
  if (nodeStack.size() > 2)
    return;
  if (!requiredModules.insert(module).second)
    report(call, DI_ALREADY_REQUIRED, module);
}

void CheckerVisitor::declareImport(const char *bindName, int line, int column)
{
  const ValueRef *existing = findValueInScopes(bindName); // normally the binding the module loader made
  ImportSite *site = reinterpret_cast<ImportSite *>(arena->allocate(sizeof(ImportSite)));
  *site = {line, column, bindName};
  ValueRef *v = makeValueRef(makeSymbol(site, SK_IMPORT));
  if (existing && existing->externalValue)
    attachExternalValue(v, existing->externalValue->value, line, column, int(strlen(bindName)));
  else
  {
    // Skipped resolution, or a host that bound nothing for the import: nothing is known of the value.
    v->state = VS_UNKNOWN;
  }
  declareSymbol(bindName, v);
}

void CheckerVisitor::visitImportStatement(ImportStmt *s)
{
  const char *module = s->_moduleName;
  if (s->_slots.empty())
  {
    const bool aliased = s->_moduleAlias != nullptr;
    declareImport(aliased ? s->_moduleAlias : module, s->lineStart(), aliased ? s->_aliasColumn : s->_nameColumn);
  }
  else
  {
    const SQModuleImportSlot *firstWildcard = nullptr, *firstNamed = nullptr;
    for (const SQModuleImportSlot &slot : s->_slots)
    {
      if (strcmp(slot.name, "*") == 0)
      {
        if (!firstWildcard)
          firstWildcard = &slot;
        continue;
      }
      if (!firstNamed)
        firstNamed = &slot;
      if (!importedFields.insert(slot.name).second)
        report(slot.line, slot.column, int(strlen(slot.name)), DI_DUPLICATE_IMPORT, slot.name);
    }
    const bool wildcardBefore = wildcardImportedModules.count(module) != 0;
    const bool namedBefore = namedImportedModules.count(module) != 0;
    if (firstNamed)
    {
      if (wildcardBefore || firstWildcard)
        report(firstNamed->line, firstNamed->column, int(strlen(firstNamed->name)), DI_WILDCARD_AND_NAMED_IMPORT, module);
      if (firstWildcard)
        wildcardImportedModules.insert(module);
      namedImportedModules.insert(module);
    }
    else
    {
      if (namedBefore || wildcardBefore)
        report(firstWildcard->line, firstWildcard->column, 1, DI_WILDCARD_AND_NAMED_IMPORT, module);
      wildcardImportedModules.insert(module);
    }
    for (const SQModuleImportSlot &slot : s->_slots)
      if (strcmp(slot.name, "*") != 0)
        declareImport(slot.alias ? slot.alias : slot.name, slot.line, slot.column);
  }
  Visitor::visitImportStatement(s);
}

void CheckerVisitor::putIntoGlobalNamesMap(GlobalNamesMap &map, DiagnosticsId id, const char *name, const Node *node)
{
  if (reportsMuted || !name)
    return;
  SQCompilation::putIntoGlobalNamesMap(map, id, _ctx, name, node);
}

void CheckerVisitor::storeGlobalDeclaration(const char *name, const Node *node)
{
  putIntoGlobalNamesMap(declaredGlobals, DI_GLOBAL_ID_REDEF, name, node);
}

void CheckerVisitor::storeGlobalUsage(const char *name, const Node *node)
{
  putIntoGlobalNamesMap(usedGlobals, DI_UNDEFINED_GLOBAL, name, node);
}
} // namespace SQCompilation
