// result: 51
local function inner() {
  const S = 5
  return S
}
global const S = 1
return inner() * 10 + S
