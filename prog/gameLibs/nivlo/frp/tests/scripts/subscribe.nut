// result: [["first", "second"], true, "Non-checked subscriber count is 255 max. Limit exceeded.", 1, 2]
// subscribe chains and keeps one subscription per function; the non-checked group holds 255.
let {Watched, update_deferred} = frp
let calls = []
let w = Watched(0)
let second = @(_) calls.append("second")
let same = w.subscribe(second).subscribe(second)
w.subscribe_with_nasty_disregard_of_frp_update(@(_) calls.append("first"))
w.set(1)
update_deferred()
let n = Watched(0)
for (local k = 0; k < 255; k++)
  n.subscribe_with_nasty_disregard_of_frp_update(@(_) null)
local limit = null
try { n.subscribe_with_nasty_disregard_of_frp_update(@(_) null) } catch (e) { limit = e }
n.subscribe(@(_) null)
let u = Watched(0)
let f = @(_) null
u.subscribe(f)
u.unsubscribe(@(_) null)
let kept = u.dbgGetListeners().subscribers.len()
u.subscribe(@(_) null)
return [calls, same == w, limit, kept, u.dbgGetListeners().subscribers.len()]
