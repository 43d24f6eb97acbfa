// error: Failed to evaluate constant initializer call
const function [pure] divide(x) { return x / 0 }
const R = divide(1)
return R
