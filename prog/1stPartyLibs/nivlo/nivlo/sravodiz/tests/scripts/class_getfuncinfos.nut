// result: [["this", "x"], null]
class A { constructor(x) {} }
class B {}
return [A.getfuncinfos().parameters, B.getfuncinfos()]
