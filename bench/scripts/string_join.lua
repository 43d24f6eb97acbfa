local words = {}
for i = 0, 999 do words[#words + 1] = "word" .. i end
local last = ""
for round = 0, 49 do
  last = table.concat(words, ",")
end
return last
