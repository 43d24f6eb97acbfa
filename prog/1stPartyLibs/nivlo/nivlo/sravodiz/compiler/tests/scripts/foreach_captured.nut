// result: "a0b1c2"
// Each closure keeps the key and value of its own iteration.
local makers = {}
foreach (i, s in ["a", "b", "c"])
  makers[i] <- @() s + i
local r = ""
for (local i = 0; i < 3; i++)
  r += makers[i]()
return r
