// result: ["Failed to parse json: JSON parse error at line 1, col 2: Unexpected end of JSON", "Failed to parse json: JSON parse error at line 1, col 3: Garbage after end of JSON", "Expected Blob", "Blob is empty", "Failed to parse json from zstd stream: ZSTD decompression error"]
// Every failure is a script error with the reader's message.
let json = require("json")
let { blob } = require("iostream")
class NotBlob {}
let bad = blob()
bad.writestring("not zstd")
let calls = [
  @() json.parse_json("[1"),
  @() json.parse_json("1 2 3"),
  @() json.parse_json_from_zstd_stream(NotBlob()),
  @() json.parse_json_from_zstd_stream(blob()),
  @() json.parse_json_from_zstd_stream(bad),
]
let got = []
foreach (c in calls) {
  try {
    c()
    got.append("no error")
  } catch (e) {
    got.append(e)
  }
}
return got
