// result: ["idle", "a", "suspended", "got b", "idle", "again"]
local th = newthread(function(x) {
  local r = suspend(x)
  return "got " + r
})
local s0 = th.getstatus()
local y = th.call("a")
local s1 = th.getstatus()
local fin = th.wakeup("b")
local s2 = th.getstatus()
return [s0, y, s1, fin, s2, th.call("again") == "again" ? "again" : "no"]
