// Closures made in loops inside functions: with hoisting the two helpers are made once, at the root.
function apply(n) {
  local total = 0
  for (local i = 0; i < n; i++) {
    local sq = function(x) { return x * x }
    local add = @(a, b) a + b
    total = add(total, sq(i) % 7)
  }
  return total
}
local sum = 0
for (local k = 0; k < 100; k++)
  sum += apply(5000)
return sum
