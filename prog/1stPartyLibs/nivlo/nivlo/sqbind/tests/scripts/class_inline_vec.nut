// result: [6.40312f, 4f, 5f, 1.5f, 9, 6f, 0, 8f, 10f, "Vec", true, 7.2111f]
local v = Vec(3, 4)
local w = clone v
w.x = 6
v.tag = 9
v.add(Vec(1, 1))
local s = v.scaled(2)
return [v.length(), v.x, v.y, v.weight, v.tag, w.x, w.tag, s.x, s.y, typeof v, v instanceof Vec, w.length()]
