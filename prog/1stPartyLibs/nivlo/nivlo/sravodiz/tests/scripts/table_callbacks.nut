// result: [{"a": 2, "b": 4}, {"b": 2}, 3, 6, "b", 2, "none"]
local t = { a = 1, b = 2 }
local sum = 0
t.each(function(v) { sum += v })
return [t.map(@(v) v * 2), t.filter(@(v, k) k == "b"), sum, t.reduce(@(acc, v) acc + v, 3),
  t.findindex(@(v) v == 2), t.findvalue(@(v, k, tbl) tbl[k] > 1), t.findvalue(@(v) v > 5, "none")]
