// result: [3, 5, [1, 2], "made"]
class K { v = null; constructor(x) { this.v = x } }
function gen(n) { for (local i = 1; i <= n; i++) yield i }
local g = gen.call(null, 2)
local items = []
foreach (x in g) items.append(x)
local add = @(a, b) a + b
return [add.call(null, 1, 2), add.acall([null, 2, 3]), items, K.call(null, "made").v]
