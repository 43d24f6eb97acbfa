// Booleans where numbers, indexes or containers are expected, range checks with the wrong bounds, fixed
// conditions and covered ones.
local function check(list, i, a, b) {
  let inRange = i >= 0 && i <= list.len()
  let same = a == b
  return [inRange, list[same], a < b == same, (a > b) | 1, i >= 0 && i < list.len()]
}

// Conditions whose value is fixed, and an `else if` that an earlier bound already covers.
local function classify(level, kind) {
  if (level > 10)
    return "high"
  else if (level > 20)
    return "higher"
  else if (level > 5)
    return "middle"
  return kind == 1 && kind == 2 ? "none" : typeof kind == 5 ? "odd" : "low"
}
return [check, classify]
