// result: 10
local b = { seven = 7 }
return compilestring("return seven + 3", "u.nut", b)()
