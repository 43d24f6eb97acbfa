// result: 12
local x = 3
x *= 4
return x
