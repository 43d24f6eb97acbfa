// result: [1, 2]
class C { x = 1; y = 2 }
local t = {}
t.__update(C)
return [t.x, t.y]
