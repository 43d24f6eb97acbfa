// result: [1, 2, "f"]
class C {}
C.__update({ a = 1, f = @() "f" }, class { b = 2 })
local i = C()
return [i.a, i.b, i.f()]
