// error: no lock
class C { function _lock() { throw "no lock" } }
C.lock()
