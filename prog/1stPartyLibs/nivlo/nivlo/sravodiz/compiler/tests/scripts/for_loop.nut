// result: 1060
// Primes below 100, summed; `continue` runs the loop's modifier.
local sum = 0
for (local n = 2; n < 100; n++) {
  local prime = true
  for (local d = 2; d * d <= n; d++) {
    if (n % d == 0) {
      prime = false
      break
    }
  }
  if (!prime)
    continue
  sum += n
}
return sum
