// result: ["hello you", "a+b", "Wrong argument type, expected 'string', got 'integer'", "Wrong argument type, expected 'string', got 'null'", "Wrong argument type, expected 'string', got 'Vec'"]
local r = [greet("you"), concat("a", "b")]
foreach (bad in [5, null, Vec(1, 2)])
  try { greet(bad) } catch (e) { r.append(e) }
return r
