// error: Identifier 'v' is not a compile-time constant
local v = 1
const V = v
return V
