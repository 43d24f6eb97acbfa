// error: array size must be non-negative
return array(-1)
