// result: [true, 1, 2, true, "the index doesn't exist"]
class C { x = 1; y = 2; function m() { return 3 } }
local i = C()
local err
try { i.rawget("zz") } catch (e) { err = e }
return [i.getclass() == C, i.rawget("x"), i.rawset("x", 2).x, i.rawin("m"), err]
