// result: [5, 7, 7]
class C {}
C.newmember("a", 5).newmember("s", 7, null, true)
local i = C()
return [i.a, C.s, i.s]
