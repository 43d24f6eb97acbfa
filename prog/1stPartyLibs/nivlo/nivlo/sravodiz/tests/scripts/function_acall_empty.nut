// result: ["wrong number of parameters", "wrong number of parameters"]
local function vf(...) { return vargv.len() }
local function f(a) { return a }
local res = []
foreach (call in [@() vf.pacall([]), @() f.acall([])])
  try { call(); res.append("called") } catch (e) { res.append(e.slice(0, 26)) }
return res
