// result: [true, true, true, true, true, true, 6, []]
// A payload that cannot be rebuilt in the other VM raises {errMsg, payload} in the sender; the entries
// queued before the failure (for "ui", bound first) stay, b gets nothing.
let { subscribe, send } = eventbus
let own = []
subscribe("e", @(p) own.append(p))
class WithMethod { x = 1; function m() {} }
let self = {}
self.me <- self
let bad = [@() 1, [1, print], WithMethod(), WithMethod, self, { f = print }]
let res = bad.map(function(v) {
  try {
    send("e", v)
  } catch (e) {
    return e.errMsg.startswith("Cross-push failed, target VM = ") && e.payload == v
  }
  return "sent"
})
deliver()
res.append(own.len(), b_received())
return res
