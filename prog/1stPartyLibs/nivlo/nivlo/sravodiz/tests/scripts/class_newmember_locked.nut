// error: trying to modify a class that has already been instantiated, inherited or is locked manually
class C {}
C.lock()
C.newmember("a", 1)
