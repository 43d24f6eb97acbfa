// error: expression of type 'string' cannot be assigned to type 'int'
local x: int = "text"
return x
