// result: ["inner", "thread_getstackinfos.nut", 4, 4, 5, false, true]
local th = newthread(function inner(a) {
  local b = a + 1
  local c = suspend(b)
  return b + c
})
th.call(4)
local i = th.getstackinfos(0)
// A suspended thread is at its suspend call, where c is not live yet.
return [i.func, i.src, i.line, i.locals.a, i.locals.b, "c" in i.locals, th.getstackinfos(1) == null]
