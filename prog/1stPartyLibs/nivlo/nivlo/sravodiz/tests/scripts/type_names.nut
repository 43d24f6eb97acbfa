// result: ["float", "function", "function", "instance", "table", "class", "null", "thread"]
class C { function _typeof() { return "custom" } }
return [type(1.0), type(print), type(@() 1), type(C()), type({}), type(C), type(null), type(newthread(@() 1))]
