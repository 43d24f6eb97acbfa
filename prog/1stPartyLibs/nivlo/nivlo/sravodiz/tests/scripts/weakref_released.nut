// result: [1, null]
local function make() {
  local t = { a = 1 }
  return t.weakref()
}
local kept = { a = 1 }
local w = make()
return [kept.weakref().ref().a, w.ref()]
