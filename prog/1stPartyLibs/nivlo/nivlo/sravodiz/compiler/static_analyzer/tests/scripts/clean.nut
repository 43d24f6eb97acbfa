// A module that the base passes find nothing in: locals, functions, classes, loops and calls of the base
// library.
local items = [1, 2, 3]
local function total(list) {
  local sum = 0
  foreach (v in list)
    sum += v
  return sum
}
class Counter {
  count = 0
  function add(n) { this.count += n; return this }
}
local c = Counter().add(total(items))
print($"{c.count}\n")
return c
