// result: 7
local function pick(a: int|null): int {
  local x: int = a != null ? a : 0
  return x
}
return pick(7)
