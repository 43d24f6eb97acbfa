// result: [{"a": 1, "b": [true, 2.5f, "x"]}, "a", {"x": 1}, [{"n": 1}, {"n": 1}], null]
// Plain data is copied into the other VM at send time; a string is cut at its first NUL; an instance of
// data only arrives as a table of its members.
let { send } = eventbus
let t = { a = 1, b = [true, 2.5, "x"] }
send("e", t)
t.a = 2
send("e", "a\x00b")
class D { x = 1 }
send("e", D())
let s = { n = 1 }
send("e", [s, s])
send("e")
return b_received()
