// result: 1117
// break, continue and return leave try bodies with their traps popped: a later throw is still caught.
local function first(t) {
  foreach (v in t) {
    try {
      try {
        if (v < 0)
          continue
        if (v > 100)
          break
        return v
      }
      catch (e) {}
    }
    catch (e) {}
  }
  return 0
}
local r = first([-1, -2, 7]) + first([500, 3]) * 10
try {
  throw 1
}
catch (e) {
  r += 1110
}
return r
