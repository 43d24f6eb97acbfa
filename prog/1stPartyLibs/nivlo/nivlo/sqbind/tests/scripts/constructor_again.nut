// result: ["Counter instance is constructed already", "Vec instance is constructed already", "Special instance is constructed already", 1, 5f, 2]
local caught = function(f) { try { f() } catch (e) { return e } return "no error" }
local c = Counter(1)
local v = Vec(3, 4)
local s = Special()
s.add(2)
return [caught(@() c.constructor(5)), caught(@() v.constructor(1, 1)), caught(@() s.constructor()), c.value,
  v.length(), s.value]
