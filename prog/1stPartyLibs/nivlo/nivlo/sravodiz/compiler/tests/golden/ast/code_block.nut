#allow-compiler-internals
local v = $${ local z = 1; return z }
