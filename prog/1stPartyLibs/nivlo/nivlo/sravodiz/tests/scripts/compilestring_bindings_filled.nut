// result: [16, true, 42]
local b = {}
local f = compilestring("return 42", "b.nut", b)
return [b.len(), type(b.print) == "function" && "compilestring" in b, f()]
