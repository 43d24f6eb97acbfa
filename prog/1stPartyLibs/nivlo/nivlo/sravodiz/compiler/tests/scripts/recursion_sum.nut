// result: 55
local function sum(n) {
  return n ? n + sum(n - 1) : 0
}
return sum(10)
