local sum = 0
for i = 0, 2999999 do
  sum = sum + (i * i) % 7 + (i & 3)
end
return sum
