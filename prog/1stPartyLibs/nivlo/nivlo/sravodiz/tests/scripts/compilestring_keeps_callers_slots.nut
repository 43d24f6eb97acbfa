// result: ["mine", 16]
local b = { print = "mine" }
compilestring("return 0", "k.nut", b)
return [b.print, b.len()]
