// result: [1, 1, 1]
// A drip, a server that never answers and one that stops after its headers end at the request's time-out.
local out = []
foreach (path in ["/slow-drip", "/silent-head", "/silent"]) {
  local res = null
  http.httpRequest({url = url(path), method = "GET", timeout_ms = 300, callback = @(r) res = r})
  for (local i = 0; i < 20000 && res == null; i++)
    pump()
  out.append(res.status)
}
return out
