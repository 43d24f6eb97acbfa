// result: ["a=1&b=x%20y", "application/x-www-form-urlencoded", "1%26admin%3D1=%25%2B", "{\"k\":[1,2]}", "application/json", "raw", "application/octet-stream", "text/x", "", "GET", ""]
local results = []
let function send(params) {
  local done = false
  params.url <- url("/echo")
  params.callback <- @(_) done = true
  http.httpRequest(params)
  for (local i = 0; i < 20000 && !done; i++)
    pump()
}
local form = {b = "x y"}
form.a <- 1
send({data = form}) // curl names the form type itself
local body = seen("body")
results.append(body == "a=1&b=x%20y" || body == "b=x%20y&a=1" ? "a=1&b=x%20y" : body)
results.append(seen("h:Content-Type"))
send({data = {["1&admin=1"] = "%+"}})
results.append(seen("body"))
send({json = {k = [1, 2]}})
results.append(seen("body"))
results.append(seen("h:Content-Type"))
local b = blob()
b.writestring("raw")
send({data = b})
results.append(seen("body"))
results.append(seen("h:Content-Type"))
send({data = b, headers = {["content-type"] = "text/x"}})
results.append(seen("h:content-type"))
send({data = {}})
results.append(seen("body"))
send({method = "GET", data = "not sent"})
results.append(seen("method"))
results.append(seen("body"))
return results
