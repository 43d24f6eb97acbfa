// result: [{"a": 1, "b": 2, "c": 3}, {"a": 1}, {"a": 9, "b": 2}]
local t = { a = 1 }
local m = t.__merge({ b = 2 }, { a = 9 })
t.__update({ b = 2 }, { c = 3 })
return [t, { a = 1 }, m]
