local sum = 0
for (local i = 0; i < 500000; i++) {
  local f = @(x) x + i
  sum += f(1)
}
return sum
