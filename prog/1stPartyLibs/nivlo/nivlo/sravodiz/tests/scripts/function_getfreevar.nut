// result: [{"name": "x", "value": 5}, "Invalid free variable index"]
local x = 5
local function f() { return x }
local err
try { f.getfreevar(1) } catch (e) { err = e }
return [f.getfreevar(0), err]
