local f = 0.0
local g = 1.0
for i = 0, 999999 do
  f = f + 1.5 * g
  f = f - 0.25
end
return f
