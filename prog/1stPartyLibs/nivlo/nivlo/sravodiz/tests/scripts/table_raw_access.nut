// result: [true, 5, true, false, 5, null, 0, true]
local t = {}
local same = t.rawset("a", 5) == t
return [same, t.rawget("a"), t.rawin("a"), t.rawin("b"), t.rawdelete("a"), t.rawdelete("a"), t.len(), t.hasindex("a") == false]
