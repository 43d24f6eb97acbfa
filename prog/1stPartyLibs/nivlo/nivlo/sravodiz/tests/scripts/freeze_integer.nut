// error: Cannot freeze integer
return freeze(1)
