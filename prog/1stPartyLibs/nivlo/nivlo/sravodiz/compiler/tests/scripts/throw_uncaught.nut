// error: out of range
local function check(i) {
  if (i > 3)
    throw "out of range"
  return i
}
return check(5)
