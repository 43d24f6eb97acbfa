local s = ""
for i = 0, 19999 do
  s = s .. "ab" .. (i % 10)
end
return s
