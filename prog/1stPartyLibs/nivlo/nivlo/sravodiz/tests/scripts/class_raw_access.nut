// result: [1, true, false, 3, "the index doesn't exist"]
class C { a = 1 }
C.rawset("b", 3)
local err
try { C.rawget("zz") } catch (e) { err = e }
return [C.rawget("a"), C.rawin("b"), C.hasindex("q"), C().b, err]
