// error: Unknown metamethod
class C {}
return C.getmetamethod("add")
