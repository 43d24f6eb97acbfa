// result: ["", 0, "AAEC/w==", [0, 1, 2, 255], [104, 101, 108, 108, 111, 32, 119, 111, 114, 108, 100], 3]
// Blobs keep zero bytes; line breaks and an early '=' make no trailing zeros.
let b = require("base64")
let { blob } = require("iostream")
let bytes = function(bl) {
  let r = []
  for (local i = 0; i < bl.len(); i++)
    r.append(bl[i])
  return r
}
let raw = blob()
foreach (x in [0, 1, 2, 255])
  raw.writen(x, 'b')
return [
  b.encodeBlob(blob()), b.decodeBlob("").len(), b.encodeBlob(raw), bytes(b.decodeBlob("AAEC/w==")),
  bytes(b.decodeBlob("aGVs\nbG8g\nd29y\nbGQ=")), b.decodeBlob("YWJj=ZGVm").len(),
]
