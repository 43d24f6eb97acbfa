// result: [1, 2, true]
local function get() { return this.v }
local e1 = { v = 1 }, e2 = { v = 2 }
local a = get.bindenv(e1), b = get.bindenv(e2)
return [a(), b.call({ v = 9 }), a != get]
