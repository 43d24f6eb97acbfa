// result: [5, 2, -2, 0, 0, 1.5f, "Wrong argument type, expected 'integer', got 'string'", "Wrong argument type, expected 'float', got 'string'"]
local huge = 1e30
local nan = huge * huge - huge * huge
local r = [add(2, 3), add(2.9, 0), add(-2.9, 0), add(nan, 0), add(huge, 0), half(3)]
try { add("x", 1) } catch (e) { r.append(e) }
try { half("y") } catch (e) { r.append(e) }
return r
