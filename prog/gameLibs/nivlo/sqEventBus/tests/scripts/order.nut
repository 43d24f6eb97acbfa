// result: [["g", 1], ["f", 1], ["g", 2], ["f", 2]]
// Subscribers of one event run newest first; entries keep the sender's order.
let { subscribe, send } = eventbus
let calls = []
let f = @(p) calls.append(["f", p])
let g = @(p) calls.append(["g", p])
subscribe("e", f)
subscribe("e", g)
send("e", 1)
send("e", 2)
deliver()
return calls
