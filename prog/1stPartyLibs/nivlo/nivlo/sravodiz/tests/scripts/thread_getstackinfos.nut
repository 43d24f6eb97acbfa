// result: ["inner", "thread_getstackinfos.nut", "integer", 4, 5, true]
local th = newthread(function inner(a) {
  local b = a + 1
  local c = suspend(b)
  return b + c
})
th.call(4)
local i = th.getstackinfos(0)
return [i.func, i.src, type(i.line), i.locals.a, i.locals.b, th.getstackinfos(1) == null]
