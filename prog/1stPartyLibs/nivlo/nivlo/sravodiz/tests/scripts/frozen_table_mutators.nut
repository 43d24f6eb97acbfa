// result: ["Cannot modify immutable object", "Cannot modify immutable object", "Cannot modify immutable object", "Cannot modify immutable object", "Cannot modify immutable object", "Cannot modify immutable object"]
local f = freeze({ a = 1, b = 2 })
local res = []
foreach (op in [@() f.rawset("c", 3), @() f.rawdelete("a"), @() f.clear(), @() f.__update({ z = 1 }),
                @() f.replace_with({}), @() f.swap("a", "b")])
  try { op(); res.append("changed") } catch (e) { res.append(e) }
return res
