// result: "two three default|default|one two three default|"
#allow-switch-statement
local function words(n) {
  local r = ""
  switch (n) {
    case 1:
      r += "one "
    case 2:
      r += "two "
    case 3:
      r += "three "
    default:
      r += "default"
  }
  return r
}
return words(2) + "|" + words(7) + "|" + words(1) + "|"
