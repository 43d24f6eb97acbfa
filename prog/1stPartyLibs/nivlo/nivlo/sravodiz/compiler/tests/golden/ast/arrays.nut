local e = []
local a = [1, 2, 3]
local n = [[1], [2, [3]]]
