// result: [2, 1, "function", 3, "the index doesn't exist"]
class C { x = 1; y = 2; function m() { return 3 } }
local i = C()
i.swap("x", "y")
local x = i.x
i.swap("m", "x")
local err
try { i.swap("x", "nope") } catch (e) { err = e }
return [x, i.y, type(i.x), i.m(), err]
