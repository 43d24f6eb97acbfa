// result: [true, "late"]
local got = null
set_blocking(true)
http.httpRequest({url = url("/slow"), waitable = true, callback = @(r) got = r})
local ranBeforeReturn = got != null
set_blocking(false)
return [ranBeforeReturn, got.body.as_string()]
