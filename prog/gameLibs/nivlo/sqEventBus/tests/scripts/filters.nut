// result: [["any", "star"], ["any", "star", "ui"]]
// A filter names the senders it accepts: "ui" is this VM, native sends have the source "native";
// "*" as a string accepts every source, ["*"] only a sender named "*".
let { subscribe, send } = eventbus
local calls = []
subscribe("e", @(_) calls.append("any"))
subscribe("e", @(_) calls.append("ui"), "ui")
subscribe("e", @(_) calls.append("star"), "*")
subscribe("e", @(_) calls.append("starArray"), ["*"])
subscribe("e", @(_) calls.append("other"), ["b", "c"])
native_send("e")
deliver()
let native = calls.sort()
let script = []
calls = script
send("e", "script")
deliver()
return [native, script.sort()]
