// result: [[1, true], [1, true], [1, true], [1, true], [1, true], [0, 1000], [1, true], [1, true], 6, 1]
// Bodies without end and compressed bombs end HTTP_FAILED at the host's limit on decoded bytes, with the part
// that fits; a script's smaller maxResponseSize wins, its larger one does not.
set_limits(262144, 0)
let function get(path, extra = {}) {
  local res = null
  local params = {url = url(path), method = "GET", callback = @(r) res = r}
  foreach (k, v in extra)
    params[k] <- v
  http.httpRequest(params)
  for (local i = 0; i < 20000 && res == null; i++)
    pump()
  return res
}
let function bodyLen(r) {
  return "body" in r ? r.body.len() : 0
}
local out = []
foreach (path in ["/endless", "/endless-length", "/endless-chunked", "/gzip-bomb", "/deflate-bomb"]) {
  let r = get(path)
  out.append([r.status, bodyLen(r) > 0 && bodyLen(r) <= 262144])
}
let exact = get("/data", {maxResponseSize = 1000})
out.append([exact.status, bodyLen(exact)])
let smaller = get("/endless", {maxResponseSize = 4096})
out.append([smaller.status, bodyLen(smaller) <= 4096])
let larger = get("/gzip-bomb", {maxResponseSize = 1 << 30})
out.append([larger.status, bodyLen(larger) <= 262144])
out.append(logged("exceeded maximum limit of 262144 bytes. Request aborted"))
out.append(logged("exceeded maximum limit of 4096 bytes. Request aborted"))
return out
