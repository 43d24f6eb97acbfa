// error: locked
class C {}
C.lock()
C.newmember("a", 1)
