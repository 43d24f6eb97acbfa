// result: ["Cannot modify immutable object", "Cannot modify immutable object"]
class C { x = 1; y = 2 }
local res = []
foreach (op in [@() freeze(C).rawset("z", 1), @() freeze(C()).swap("x", "y")])
  try { op(); res.append("changed") } catch (e) { res.append(e) }
return res
