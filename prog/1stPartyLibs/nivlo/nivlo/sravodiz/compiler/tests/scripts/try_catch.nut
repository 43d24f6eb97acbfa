// result: "caught: bad input; after"
local function parse(s) {
  if (s == "")
    throw "bad input"
  return s
}
local r = ""
try {
  parse("")
  r = "not reached"
}
catch (e) {
  r = "caught: " + e
}
try {
  r += "; after"
}
catch (e) {
  r = "wrong"
}
return r
