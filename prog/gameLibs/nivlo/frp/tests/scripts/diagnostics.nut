// result: [{"a": 1, "b": 2}, {"a": 1}, 2, 1, true, true, true, 0, 0]
// getSources, dbgGetListeners, string forms and the timing properties.
let {Watched, Computed} = frp
let a = Watched(1)
local b = Watched(2)
let sum = Computed(@() a.get() + b.get())
let sources = sum.getSources()
let alias = a
let once = Computed(@() a.get() + alias.get())
let listeners = a.dbgGetListeners()
a.subscribe(@(_) null)
return [sources, once.getSources(), listeners.subscribers.len() + 2, a.dbgGetListeners().subscribers.len(),
  a.tostring().indexof("Observable (0x") == 0, sum.tostring().indexof("ComputedValue (0x") == 0,
  sum.tostring().indexof("2 sources, value = 3") != null, a.trace() == null ? 0 : 1, a.timeChanged - a.timeChangeReq]
