// result: [false, 4f, 6.40312f, "Vec"]
local v = Vec(3, 4)
local view = vec_same(v)
view.add(Vec(1, 1))
return [view == v, v.x, view.length(), typeof view]
