// error: trying to modify immutable
enum Color { Red = 1, Green = 2 }
local c = Color
c.Blue <- 3
return c.Blue
