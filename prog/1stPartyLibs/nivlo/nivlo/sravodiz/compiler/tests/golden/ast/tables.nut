local t = {
  a = 1
  "c": 3
  b
  [d] = 4
  function f() {}
}
local empty = {}
