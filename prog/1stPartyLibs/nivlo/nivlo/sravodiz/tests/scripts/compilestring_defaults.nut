// result: [1, "unnamedbuffer"]
local f = compilestring("return 1")
return [f(), f.getfuncinfos().src]
