// error: 'break' has to be in a loop block
local x = 1
if (x)
  break
return x
