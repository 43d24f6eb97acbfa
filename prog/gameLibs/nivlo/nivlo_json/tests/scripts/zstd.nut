// result: [true, true, {"k": [1, 2, "\xc3\xa9"]}]
// A value through a zstd blob and back; the blob stands at its end.
let { object_to_zstd_json, parse_json_from_zstd_stream } = require("json")
let b = object_to_zstd_json({k = [1, 2, "\u00e9"]})
return [b.len() > 0, b.tell() == b.len(), parse_json_from_zstd_stream(b)]
