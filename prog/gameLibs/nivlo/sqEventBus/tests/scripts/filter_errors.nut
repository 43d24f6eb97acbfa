// result: ["Empty filters array", "Source name must be a string", true, [], ["f"]]
// A refused filter leaves no subscription: a retry succeeds.
let { subscribe, send } = eventbus
let errs = []
let calls = []
let f = @(_) calls.append("f")
try subscribe("e", f, []) catch (e) errs.append(e)
try subscribe("e", f, ["ui", 3]) catch (e) errs.append(e)
send("e")
deliver()
let before = clone calls
let retry = subscribe("e", f, ["ui"])
send("e")
deliver()
return errs.append(retry, before, calls)
