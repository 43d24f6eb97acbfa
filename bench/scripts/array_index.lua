local a = {}
for i = 1, 1000 do a[i] = 0 end
for round = 0, 199 do
  for i = 1, 1000 do a[i] = a[i] + (i - 1) end
end
local sum = 0
for i = 1, 1000 do sum = sum + a[i] end
return sum
