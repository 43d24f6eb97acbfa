// result: [["this", "arg1", "arg2"], [], 3, 3, false, 0]
local i = [].insert.getfuncinfos()
return [i.parameters, i.defparams, i.required_params, i.paramscheck, i.varargs, i.varargs_type_mask]
