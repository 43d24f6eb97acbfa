// result: ["Native stack overflow", "Native stack overflow", 3]
// A thread woken up that calls a new thread, which wakes up the next; then generators resumed from threads
// their own bodies started.
local ping, pong
ping = function() {
  let t = newthread(function() { suspend(); return pong() })
  t.call()
  return t.wakeup()
}
pong = function() { return newthread(ping).call() }
local gen
gen = function() { yield newthread(@() resume gen()).call() }
let caught = function(f) { try { f() } catch (e) { return e } return null }
return [caught(ping), caught(@() resume gen()), [2, 3, 1].sort().map(@(x) newthread(@() x).call())[2]]
