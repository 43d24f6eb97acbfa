// result: 333
function sum(n) {
  local total = 0
  for (local i = 0; i < n; i++) {
    local sq = function(x) { return x * x }
    local add = @(a, b) a + b
    total = add(total, sq(i))
  }
  return total
}
function scaled(k) {
  local r = 0
  foreach (v in [1, 2, 3]) {
    local p = function() {
      local t = 0
      for (local j = 0; j < 2; j++)
        t += (function() { return v * k })()
      return t
    }
    r += p()
  }
  return r
}
return sum(10) + scaled(4)
