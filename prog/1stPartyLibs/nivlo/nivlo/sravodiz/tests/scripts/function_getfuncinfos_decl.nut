// result: [true, "compilestring", ["this", "source", "name", "bindings"], null, null, -2, false, true]
local i = compilestring.getfuncinfos()
return [i.native, i.name, i.parameters, i.src, i.line, i.paramscheck, i.varargs, "paramscheck" in i]
