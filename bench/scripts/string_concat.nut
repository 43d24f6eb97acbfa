local s = ""
for (local i = 0; i < 20000; i++)
  s += "ab" + (i % 10)
return s
