local sum = 0
for (local i = 0; i < 3000000; i++)
  sum += (i * i) % 7 + (i & 3)
return sum
