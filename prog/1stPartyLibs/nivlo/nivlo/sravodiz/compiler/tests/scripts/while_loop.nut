// result: 2520
// The least common multiple of 1..10, by trial.
local n = 10
local found = false
while (!found) {
  local d = 1
  while (d <= 10 && n % d == 0)
    d++
  if (d > 10)
    found = true
  else
    n += 10
}
return n
