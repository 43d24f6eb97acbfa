// Which observables a computed closure depends on: what it captures as free variables, what its function
// and the functions written inside it hold among their literals, and what lambdas that the compiler hoisted
// out of it capture. Functions defined elsewhere are not entered.
#include "frpInternal.h"
#include <debug/tmv_fatal.h>
#include <nivlo/sqStackChecker.h>
#include <sqclosure.h>
#include <sqfuncproto.h>

namespace sqfrp
{
// Returns whether this walk found an observable, and appends the new ones to sources. The captured
// variables are read first, then the function's own literals and nested functions, which fixes the
// order of the entries.
bool collect_sources_from_free_vars(ObservablesGraph *graph, HSRAVODIZVM vm, const HSQOBJECT &closure,
  tmv::Vector<SourceEntry> &sources, VisitedSet &visited)
{
  // Closures that capture each other would recurse forever without this. A second visit adds
  // nothing, so false is right.
  if (!visited.enter(closure._unVal.pRefCounted))
    return false;
  SqStackChecker stack(vm);
  bool found = false;
  sq_pushobj(vm, closure);
  SQInteger nparams = 0, nfreevars = 0;
  if (SQ_SUCCEEDED(sq_getclosureinfo(vm, -1, &nparams, &nfreevars)))
    for (SQInteger i = 0; i < nfreevars; i++)
    {
      const char *varName = sq_getfreevariable(vm, -1, SQUnsignedInteger(i));
      G_ASSERT(varName);
      if (varName)
      {
        HSQOBJECT value{};
        sq_getstackobj(vm, -1, &value);
        // The name goes into the entry as a copy: the free variable stays on the stack meanwhile.
        const String name(varName, framemem_ptr());
        // The call stands before `|| found` so that it still runs once something has been found;
        // the other way round, later sources would be skipped.
        found = collect_sources_from_value(graph, vm, value, name.str(), sources, visited) || found;
      }
      sq_pop(vm, 1);
    }
  sq_pop(vm, 1);
  if (closure._type == OT_CLOSURE)
  {
    HSQOBJECT proto{};
    proto._type = OT_FUNCPROTO;
    proto._unVal.pFunctionProto = closure._unVal.pClosure->_function;
    found = collect_sources_from_proto(graph, vm, proto, sources, visited) || found;
  }
  return found;
}

// Walks the literals, then the functions written inside this one, recursively. A literal has no
// variable name, so its entry is called "#constant".
bool collect_sources_from_proto(ObservablesGraph *graph, HSRAVODIZVM vm, const HSQOBJECT &proto,
  tmv::Vector<SourceEntry> &sources, VisitedSet &visited)
{
  const SQFunctionProto *p = proto._unVal.pFunctionProto;
  if (!p || !visited.enter(p))
    return false;
  bool found = false;
  for (SQInt32 i = 0; i < p->_nliterals; i++)
    found = collect_sources_from_value(graph, vm, p->_literals[i], "#constant", sources, visited) || found;
  for (SQInt32 i = 0; i < p->_nfunctions; i++)
  {
    const HSQOBJECT &nested = p->_functions[i];
    G_ASSERT(nested._type == OT_FUNCPROTO);
    if (nested._type == OT_FUNCPROTO)
      found = collect_sources_from_proto(graph, vm, nested, sources, visited) || found;
  }
  return found;
}

bool collect_sources_from_value(ObservablesGraph *graph, HSRAVODIZVM vm, const HSQOBJECT &value, const char *name,
  tmv::Vector<SourceEntry> &sources, VisitedSet &visited)
{
  if (value._type == OT_CLOSURE)
  {
    const SQFunctionProto *p = value._unVal.pClosure->_function;
    // A hoisted lambda was written inside another function, so its captures count. A captured
    // closure that is not hoisted contributes nothing, even if it reads observables.
    return p && p->_hoisted ? collect_sources_from_free_vars(graph, vm, value, sources, visited) : false;
  }
  if (value._type != OT_INSTANCE)
    return false;
  SQUserPointer tag = nullptr;
  sq_getobjtypetag(&value, &tag);
  const Sqbind::TypeTagBase *watchedTag = Sqbind::ClassType<WatchedHandle>::tag();
  bool derived = false;
  // The base chain is followed so that classes derived from Watched count as well. A foreign type
  // tag is not walked.
  if (tag && Sqbind::TypeTagBase::isSqbindTypeTag(tag))
    for (const Sqbind::TypeTagBase *t = static_cast<const Sqbind::TypeTagBase *>(tag); t && !derived; t = t->base)
      derived = t == watchedTag;
  // A stub instance counts as found but adds no entry, so a computed value may be accepted with an
  // empty source list.
  if (!derived)
    return graph->isStubObservableInstance(Sqbind::Object(value, vm));
  SqStackChecker stack(vm);
  sq_pushobj(vm, value);
  const Sqbind::detail::InstanceRead r = Sqbind::detail::read_instance(vm, -1, watchedTag);
  sq_pop(vm, 1);
  const WatchedHandle *h = r.status == Sqbind::detail::InstanceCheck::Ok ? static_cast<WatchedHandle *>(r.ptr) : nullptr;
  if (!h || !h->id.isValid())
    return false;
  // One node gives one entry under the first name met: with `let alias = a`, reading alias and
  // then a leaves just "alias". Returning false loses nothing, because the first entry has already
  // reported true.
  for (const SourceEntry &e : sources)
    if (e.id == h->id)
      return false;
  SourceEntry &e = sources.push_back();
  e.id = h->id;
  e.version = 0;
  e.name = name;
  return true;
}
} // namespace sqfrp
