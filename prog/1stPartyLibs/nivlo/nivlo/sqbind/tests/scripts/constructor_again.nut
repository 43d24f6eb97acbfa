// result: [5, 5f, 0]
local c = Counter(1)
c.constructor(5)
local v = Vec(1, 1)
v.constructor(3, 4)
local s = Special()
s.add(2)
s.constructor()
return [c.value, v.length(), s.value]
