// result: [7, 12, 5]
local env = { k = 7 }
local function get() { return this.k }
local function add(a, b) { return this.k + a + b }
return [get.call(env), add.pcall(env, 2, 3), add.acall([env, -1, -1])]
