// result: 49
const function [pure] square(x) { return x * x }
const Q = square(7)
return Q
