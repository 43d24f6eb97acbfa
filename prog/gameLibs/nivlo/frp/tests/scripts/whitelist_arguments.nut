// result: [["parameter 1 of 'whiteListMutatorClosure' has an invalid type 'integer' ; expected: 'function|function'", "wrong type (script closure expected, got function)", "Trying to modify Observable with restricted access (check whiteListMutatorClosure() calls to fix this)", "Invalid observable"], 2]
// Only a script closure can be white-listed; a mutator of a white-listed value called through call() is refused
// as any caller not on the list; unsubscribe on an instance of another class is an invalid observable. The
// value keeps what the listed closure set.
let {Watched} = frp
let w = Watched(0)
let errs = []
function allowed(v) { w.set(v) }
try w.whiteListMutatorClosure(5) catch (e) errs.append(e)
try w.whiteListMutatorClosure(print) catch (e) errs.append(e)
w.whiteListMutatorClosure(allowed)
allowed(2)
try w.set.call(w, 7) catch (e) errs.append(e)
class Other {}
try w.unsubscribe.call(Other(), allowed) catch (e) errs.append(e)
return [errs, w.get()]
