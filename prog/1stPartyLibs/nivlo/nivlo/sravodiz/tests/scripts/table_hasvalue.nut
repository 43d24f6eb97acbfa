// result: [true, true, false, false]
local t = { a = 1, b = "s" }
return [t.hasvalue(1.0), t.hasvalue("s"), t.hasvalue(2), {}.hasvalue(null)]
