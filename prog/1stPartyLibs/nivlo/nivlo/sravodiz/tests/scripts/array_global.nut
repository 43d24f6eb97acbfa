// result: [[null, null], ["x", "x", "x"], []]
return [array(2), array(3, "x"), array(0)]
