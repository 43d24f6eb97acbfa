// result: ["", "aGVsbG8=", "aGVsbG8", "hello", "hello", "hello", "a", "Pj4_Pz4-", "Pj4/Pz4+", ">>??>>", "@"]
// Strings both ways; the URL form has no padding and is read in either form; a decoded zero byte ends the text.
let b = require("base64")
return [
  b.encodeString(""), b.encodeString("hello"), b.encodeUrlString("hello"),
  b.decodeString("aGVsbG8="), b.decodeUrlString("aGVsbG8"), b.decodeUrlString("aGVsbG8="),
  b.decodeString("YQBi"),
  b.encodeUrlString(">>??>>"), b.encodeString(">>??>>"), b.decodeUrlString("Pj4_Pz4-"),
  // '-' is no standard character: it counts as 0 bits
  b.decodeString("QA-"),
]
