// result: ["Invalid blob", "Wrong argument type, expected 'string', got 'integer'", "Wrong argument type, expected 'DataBlock', got 'table'", "wrong number of parameters passed to native closure 'encodeString' (1 passed, 2 required)"]
// Arguments that are refused.
let b = require("base64")
class NotBlob {}
let got = []
foreach (c in [@() b.encodeBlob(NotBlob()), @() b.encodeString(5), @() b.encodeBlk({}), @() b.encodeString()]) {
  try {
    c()
    got.append("no error")
  } catch (e) {
    got.append(e)
  }
}
return got
