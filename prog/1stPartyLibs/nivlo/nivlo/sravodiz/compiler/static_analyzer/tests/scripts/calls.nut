// Calls that do not fit what is known of the called function, and the name-listed functions.
let add = function(a, b = 0) { return a + b }
local function logInfo(...) { return vargv }
local function run(list, a, b) {
  logInfo("%s and %s", a)
  logInfo("100%% done")
  list.each(@(v) v * 2)
  list.map(@(v) add(v))
  return [add(), add(b, a), list.filter(@(v) v != null)]
}
return run
