// result: [true, 5, null, null, false, [true, false]]
// The sender's own VM receives the value itself; no payload and an explicit null arrive as null;
// send_foreign passes the sender's own subscribers by.
let { subscribe, send, send_foreign, has_listeners, has_foreign_listeners } = eventbus
let t = { n = 1 }
let got = []
subscribe("t", function(p) { got.append(p == t); p.n = 5 })
subscribe("none", @(p) got.append(p))
subscribe("own", @(p) got.append("own"))
send("t", t)
send("none")
send("none", null)
send_foreign("own", 1)
deliver()
return [got[0], t.n, got[1], got[2], got.contains("own"), [has_listeners("own"), has_foreign_listeners("own")]]
