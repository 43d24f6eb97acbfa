// result: true
local t = { a = 1, b = 2, c = 3, d = 4 }
local k = t.keys(), vals = t.values(), p = t.topairs()
local ok = k.len() == 4 && vals.len() == 4 && p.len() == 4
foreach (i, key in k)
  ok = ok && t[key] == vals[i] && p[i][0] == key && p[i][1] == vals[i]
return ok
