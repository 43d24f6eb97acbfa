// result: 1
local a = 99
function outer() {
  local a = 1, f = function() { return function() { return a } }
  return f()()
}
return outer()
