// result: [0, 1]
local calls = 0
class C { x = 1; constructor() { calls++ } }
local i = C.instance()
return [calls, i.x]
