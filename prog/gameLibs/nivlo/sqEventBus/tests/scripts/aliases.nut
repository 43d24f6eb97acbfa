// result: [false, false, true, ["a", "b"], true, false]
// The prefixed names are the same functions; one closure subscribes once per event.
let calls = []
let f = @(p) calls.append(p)
eventbus.eventbus_subscribe("e", f)
let again = eventbus.subscribe("e", f, "ui")
let againOneHit = eventbus.subscribe_onehit("e", f)
let other = eventbus.subscribe("e2", f)
eventbus.send("e", "a")
eventbus.eventbus_send("e2", "b")
deliver()
return [again, againOneHit, other, calls, eventbus.unsubscribe("e", f), eventbus.eventbus_unsubscribe("e", @(_) null)]
