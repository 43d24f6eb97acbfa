// Every value stays a multiple of 0.25 below 2^21: exact in single and double precision alike.
local f = 0.0
local g = 1.0
for (local i = 0; i < 1000000; i++) {
  f = f + 1.5 * g
  f -= 0.25
}
return f
