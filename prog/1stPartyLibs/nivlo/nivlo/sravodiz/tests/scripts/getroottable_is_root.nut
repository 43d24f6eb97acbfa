// result: [true, true]
getroottable().marker <- 5
return [getroottable().marker == 5, "print" in getroottable()]
