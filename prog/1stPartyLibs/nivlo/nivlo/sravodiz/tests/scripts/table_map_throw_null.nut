// result: {"a": 10, "c": 30}
return { a = 1, b = 2, c = 3 }.map(function(v, k) { if (k == "b") throw null; return v * 10 })
