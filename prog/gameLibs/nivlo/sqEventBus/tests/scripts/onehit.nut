// result: [["g", "f"], ["g", "f"], true, false]
// One-hit subscriptions are consumed by the send that collects them, later subscription first.
let { subscribe_onehit, send, has_listeners } = eventbus
let calls = []
subscribe_onehit("e", @(_) calls.append("f"))
subscribe_onehit("e", @(_) calls.append("g"))
let listening = has_listeners("e")
send("e")
send("e")
deliver()
let first = clone calls
deliver()
return [first, calls, listening, has_listeners("e")]
