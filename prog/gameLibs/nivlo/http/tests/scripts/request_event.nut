// result: [[0, 200, "sent", true], 0, false, false]
local events = []
eventbus.subscribe("http.done", @(r) events.append([r.status, r.http_code, r.context, "headers" in r]))
local noBody = null
http.httpRequest({url = url("/empty"), respEventId = "http.done", context = "sent", needResponseHeaders = true,
  callback = @(r) noBody = r})
for (local i = 0; i < 20000 && events.len() == 0; i++)
  pump()
local quiet = null
http.httpRequest({url = url("/hdr"), respEventId = "", needResponseHeaders = false, callback = @(r) quiet = r})
for (local i = 0; i < 20000 && quiet == null; i++)
  pump()
return [events[0], noBody.status, "body" in noBody, "headers" in quiet]
