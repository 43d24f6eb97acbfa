// result: [[0, 1000, true], [0, 300000, true], [300000, true, true], [1, 3000, true]]
// The result's blob holds exactly the body: announced, unannounced, and cut short of its announced length;
// the callback and the event see the same bytes, which the script cannot change.
set_limits(1 << 20, 0)
let function get(path, eventId = "") {
  local res = null
  http.httpRequest({url = url(path), method = "GET", respEventId = eventId, callback = @(r) res = r})
  for (local i = 0; i < 20000 && res == null; i++)
    pump()
  return res
}
let function all(b, expected) {
  foreach (i, c in b)
    if (c != expected(i))
      return false
  return true
}
let digit = @(i) '0' + i % 10
local out = []
let announced = get("/data")
out.append([announced.status, announced.body.len(), all(announced.body, @(_) 'd')])
local fromEvent = null
eventbus.subscribe("body.done", @(r) fromEvent = r.body)
let unannounced = get("/unannounced", "body.done")
out.append([unannounced.status, unannounced.body.len(), all(unannounced.body, digit)])
local changed = true
try { unannounced.body[0] = 'x' } catch (e) { changed = false }
for (local i = 0; i < 20000 && fromEvent == null; i++)
  pump()
out.append([fromEvent.len(), all(fromEvent, digit), !changed])
let cut = get("/cut")
out.append([cut.status, cut.body.len(), all(cut.body, @(_) 'k')])
return out
