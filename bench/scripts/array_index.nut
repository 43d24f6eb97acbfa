local a = vargv[0]
for (local round = 0; round < 200; round++)
  for (local i = 0; i < 1000; i++)
    a[i] = a[i] + i
local sum = 0
for (local i = 0; i < 1000; i++)
  sum += a[i]
return sum
