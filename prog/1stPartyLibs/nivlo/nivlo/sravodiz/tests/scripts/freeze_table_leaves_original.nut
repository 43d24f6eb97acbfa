// result: [true, false, 2]
local t = { a = 1 }
local f = freeze(t)
t.a = 2
return [f.is_frozen(), t.is_frozen(), f.a]
