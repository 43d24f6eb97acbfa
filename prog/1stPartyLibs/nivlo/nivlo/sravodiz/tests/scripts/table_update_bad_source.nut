// result: [2, "parameter 2 of '__update' has an invalid type 'integer' ; expected: 'table|class|instance'"]
local t = {}
local err
try { t.__update({ a = 1, b = 2 }, 1) } catch (e) { err = e }
return [t.len(), err]
