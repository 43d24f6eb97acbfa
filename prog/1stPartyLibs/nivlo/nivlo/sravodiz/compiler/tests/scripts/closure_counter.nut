// result: 3
local function counter() {
  local n = 0
  return function() { n++; return n }
}
local c = counter()
c()
c()
return c()
