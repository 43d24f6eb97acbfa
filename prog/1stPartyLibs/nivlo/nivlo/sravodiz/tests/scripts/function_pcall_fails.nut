// error: from pcall
local function f() { throw "from pcall" }
return f.pcall(null)
