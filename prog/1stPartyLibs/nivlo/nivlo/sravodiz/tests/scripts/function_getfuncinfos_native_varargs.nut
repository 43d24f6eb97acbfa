// result: [["this"], 1, true, -1, true, -1]
local i = [].append.getfuncinfos()
local p = print.getfuncinfos()
return [p.parameters, p.required_params, p.varargs, p.varargs_type_mask, i.varargs, i.varargs_type_mask]
