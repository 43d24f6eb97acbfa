// result: [true, "locked"]
class C { x = 1 }
local same = C.lock() == C
local res = "open"
try { C.newmember("y", 2) } catch (e) { res = "locked" }
return [same, res]
