// result: 30
local function evens(limit) {
  for (local i = 0; i <= limit; i += 2)
    yield i
}
local sum = 0
foreach (v in evens(10))
  sum += v
return sum
