// result: [0, 404, "nope", "ctx", true, "POST", "1"]
local got = null
http.httpRequest({url = url("/404"), method = "GET", context = "ctx", callback = @(r) got = r})
for (local i = 0; i < 20000 && got == null; i++)
  pump()
local frozen = false
try { got.status = 5 } catch (e) { frozen = true }
local plain = null
http.httpRequest({url = url("/hdr"), callback = @(r) plain = r})
for (local i = 0; i < 20000 && plain == null; i++)
  pump()
return [got.status, got.http_code, got.body.as_string(), got.context, frozen, seen("method"), plain.headers["X-A"]]
