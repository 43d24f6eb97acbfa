// Every literal kind.
local i = 42
local h = 0x7fffffffffffffff
local n = -5
local c = 'a'
local f = 2.5
local nf = -0.125
local s = "text"
local v = @"verbatim ""quoted"" text"
local b = true
local z = null
local line = __LINE__
local file = __FILE__
