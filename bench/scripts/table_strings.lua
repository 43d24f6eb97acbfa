local keys = {}
for i = 0, 99 do keys[#keys + 1] = "key" .. i end
local t = {}
for _, k in ipairs(keys) do t[k] = 0 end
for round = 0, 1999 do
  for _, k in ipairs(keys) do t[k] = t[k] + 1 end
end
local sum = 0
for _, k in ipairs(keys) do sum = sum + t[k] end
return sum
