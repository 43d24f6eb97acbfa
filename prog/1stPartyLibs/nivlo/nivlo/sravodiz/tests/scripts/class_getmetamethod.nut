// result: [null, true, true]
class C { function _add(o) { return 1 } }
class D {}
return [D.getmetamethod("_add"), type(C.getmetamethod("_add")) == "function", C().getmetamethod("_add") == C.getmetamethod("_add")]
