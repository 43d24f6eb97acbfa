// Joins 1000 words with a separator, 50 times; the language has no native join without the base library.
local words = vargv[0]
local last = ""
for (local round = 0; round < 50; round++) {
  local s = ""
  local first = true
  foreach (w in words) {
    if (first)
      first = false
    else
      s += ","
    s += w
  }
  last = s
}
return last
