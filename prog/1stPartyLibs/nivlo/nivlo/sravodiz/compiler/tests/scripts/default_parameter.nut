// result: 11
local function add(a, b = 10) {
  return a + b
}
return add(1)
