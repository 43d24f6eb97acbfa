local a = 1, b, c: float = 2.0
let d = 3
local {x, y = 5} = t
let [p, q] = arr
