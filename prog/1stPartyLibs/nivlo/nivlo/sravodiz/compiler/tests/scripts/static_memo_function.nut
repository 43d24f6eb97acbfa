// result: 30
let function [pure] triple(x) { return x * 3 }
local function tenfold() { return static triple(10) }
tenfold()
return tenfold()
