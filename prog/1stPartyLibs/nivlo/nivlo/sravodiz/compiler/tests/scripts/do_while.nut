// result: 1
// A do-while body runs once even when its condition is false at the start.
local runs = 0
do {
  runs++
} while (runs > 5)
return runs
