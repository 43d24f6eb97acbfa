// result: [{"a": [1, 2.5f, "x"], "b": null}, "{\"a\":[1,2.5,\"x\"],\"b\":null}", "{\x0a  \"a\": [1, 2.5, \"x\"],\x0a  \"b\": null\x0a}", "{\"a\":1}"]
// Text to values and back, compact unless asked for pretty.
let { parse_json, object_to_json_string } = require("json")
let v = parse_json("{\"b\": null, \"a\": [1, 2.5, \"x\"],}")
return [v, object_to_json_string(v), object_to_json_string(v, true), object_to_json_string({a = 1}, false)]
