// error: Cloning of Handle is not allowed
local h = Handle()
local id = h.getId()
return clone h
