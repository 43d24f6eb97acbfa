// result: [true, true, true]
// Values through their compact JSON text, DataBlock trees through their binary form.
let b = require("base64")
let DataBlock = require("DataBlock")
let json = b.encodeJson({z = [1, "x"], a = null})
let empty = b.encodeBlk(DataBlock())
let blk = DataBlock()
blk.setInt("n", 5)
return [json == b.encodeString("{\"a\":null,\"z\":[1,\"x\"]}"), empty.len() > 0, b.encodeBlk(blk) != empty]
