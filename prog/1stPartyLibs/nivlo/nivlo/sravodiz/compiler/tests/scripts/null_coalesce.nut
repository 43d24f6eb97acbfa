// result: "ok"
local a = null
return a ?? "ok"
