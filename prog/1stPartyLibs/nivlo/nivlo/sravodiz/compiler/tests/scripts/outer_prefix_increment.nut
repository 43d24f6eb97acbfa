// result: 3
local x = 1
local function bump() {
  return ++x
}
bump()
return bump()
