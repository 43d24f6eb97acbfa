// result: [["wrong number of parameters passed to native closure 'send' (4 passed, at most 3 allowed)", "wrong number of parameters passed to native closure 'send_foreign' (4 passed, at most 3 allowed)"], [[2, "ui"]]]
// An argument more than send takes is refused: it could not stand in for the sender's name, and the send after
// it goes on from this VM.
let { subscribe, send, send_foreign } = eventbus
let errs = []
let calls = []
subscribe("e", @(p) calls.append([p, "ui"]), "ui")
subscribe("e", @(p) calls.append([p, "y"]), "y")
try send("e", 1, "y") catch (e) errs.append(e)
try send_foreign("e", 1, "y") catch (e) errs.append(e)
send("e", 2)
deliver()
return [errs, calls]
