let sq = @(x) x * x
local named = @ twice(x) x * 2
local nested = @() @() 1
local asy = async @(x) x
