// result: [[], ["c=30", "w=3"], ["i=1", "i=2"], ["t={x=1}", "t={x=1}"], 11, [], ["w=3"]]
// get/set/modify/mutate/trigger with deferred and immediate nodes.
let {Watched, Computed, update_deferred} = frp
let calls = []
let w = Watched(1)
let c = Computed(@() w.get() * 10)
w.subscribe(@(v) calls.append("w=" + v))
c.subscribe(@(v) calls.append("c=" + v))
w.set(2)
w.set(3)
let beforeUpdate = clone calls
update_deferred()
let deferredCalls = clone calls
calls.clear()

let i = Watched(0)
i.setDeferred(false)
i.subscribe(@(v) calls.append("i=" + v))
i.modify(@(v) v + 1)
i.set(2)
i.set(2)
let immediateCalls = clone calls
calls.clear()

let t = Watched({})
t.deferred = false
t.subscribe(@(v) calls.append("t={x=" + v.x + "}"))
t.mutate(function(v) { v.x <- 1 })
t.set(t.get())
t.trigger()
let tableCalls = clone calls
calls.clear()

let m = Watched(10)
m.modify(@(v) v + 1)
update_deferred()
calls.clear()
update_deferred()
let quiet = clone calls
w.trigger().trigger()
update_deferred()
return [beforeUpdate, deferredCalls, immediateCalls, tableCalls, m.get(), quiet, calls.filter(@(s) s.slice(0, 1) == "w")]
