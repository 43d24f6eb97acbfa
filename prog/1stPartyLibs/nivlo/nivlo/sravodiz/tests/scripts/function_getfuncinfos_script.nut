// result: [false, "f", ["this", "a", "b"], [7], 2, false, 0, "function_getfuncinfos_script.nut", 3, ["this", "a"], true, 1]
local q = 1
local function f(a, b = 7) {
  return a
}
local function g(a, ...) { return q }
local i = f.getfuncinfos(), j = g.getfuncinfos()
return [i.native, i.name, i.parameters, i.defparams, i.required_params, i.varargs, i.freevars, i.src, i.line,
  j.parameters, j.varargs, j.freevars]
