// result: 22
#allow-switch-statement
// `continue` inside a switch continues the enclosing loop; `break` leaves only the switch.
local sum = 0
foreach (v in [1, 2, 3, 4, 5]) {
  switch (v % 3) {
    case 0:
      continue
    case 1:
      sum += 1
      break
    default:
      sum += 10
  }
  sum += 0
}
return sum
