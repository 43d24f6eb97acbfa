// result: true
local function f() { return callee() }
return f() == f
