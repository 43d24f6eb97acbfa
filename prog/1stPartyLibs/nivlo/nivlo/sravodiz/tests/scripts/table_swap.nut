// result: [{"a": 2, "b": 1}, "the index doesn't exist", {"a": 2, "b": 1}]
local t = { a = 1, b = 2 }
t.swap("a", "b")
local err
try { t.swap("a", "zzz") } catch (e) { err = e }
return [t, err, t]
