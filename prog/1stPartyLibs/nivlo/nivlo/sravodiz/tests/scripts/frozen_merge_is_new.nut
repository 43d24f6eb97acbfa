// result: [false, 1, 2]
local f = freeze({ a = 1 })
local m = f.__merge({ b = 2 })
return [m.is_frozen(), m.a, m.b]
