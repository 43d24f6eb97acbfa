local keys = vargv[0]
local t = {}
foreach (k in keys)
  t[k] <- 0
for (local round = 0; round < 2000; round++)
  foreach (k in keys)
    t[k] = t[k] + 1
local sum = 0
foreach (k in keys)
  sum += t[k]
return sum
