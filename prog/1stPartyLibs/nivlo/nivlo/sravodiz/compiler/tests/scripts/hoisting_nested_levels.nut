// result: 1131
local start = 1000
function g(x) {
  local y = 100
  function p(z) {
    return function(w) { return function() { return start + y + z + w } }
  }
  local m = function() {
    local k = function(n = 2) { return 7 * n }
    return k
  }
  return p(10)(x)() + m()()
}
return g(7)
