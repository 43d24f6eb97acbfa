// Booleans where numbers, indexes or containers are expected, and range checks with the wrong bounds.
local function check(list, i, a, b) {
  let inRange = i >= 0 && i <= list.len()
  let same = a == b
  return [inRange, list[same], a < b == same, (a > b) | 1, i >= 0 && i < list.len()]
}
return check
