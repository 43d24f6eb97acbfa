// result: [["late", "first"], true, ["nested"], ["fail", "ok"]]
// An unsubscribed callback still gets what was queued for it; a send from a subscriber waits for the
// next delivery; a failing subscriber does not stop the next one.
let { subscribe, unsubscribe, send } = eventbus
let calls = []
let late = @(p) calls.append("late")
subscribe("a", late)
send("a")
unsubscribe("a", late)
subscribe("b", function(p) { calls.append("first"); send("c") })
subscribe("c", @(p) calls.append("nested"))
send("b")
deliver()
let round1 = clone calls
calls.clear()
deliver()
let round2 = clone calls
calls.clear()
subscribe("d", @(_) calls.append("ok"))
subscribe("d", function(_) { calls.append("fail"); throw "broken" })
send("d")
deliver()
return [round1, round2.len() == 1, round2, calls]
