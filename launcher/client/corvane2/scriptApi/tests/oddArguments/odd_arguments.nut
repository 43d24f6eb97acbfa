// Calls every function of every native module, and every method of their classes (on an instance the class
// made, and on a table), with arguments of odd types, counts and values. A call may fail with a script
// error; a failed check of the engine is noted with the call. Names that end or restart the process, start
// processes, sleep or wait, write, move or remove files, show dialogs, mount, download or reach the network
// are left out, as are the window's module (it needs a window) and "types" (its constructors allocate what
// they are asked for).
let kit = require("launcher.testkit")
let checks = require("checks")
let skippedModules = {["launcher.testkit"] = true, checks = true, ["launcher.sciter"] = true, types = true}
let skippedWords = ("exit|quit|restart|shell|exec|run|kill|remove|delete|rename|mkdir|write|save|copy|move|start|"
  + "launch|open|message|msgbox|sleep|wait|setvalue|register|clear|reset|reload|install|steam|purify|download|"
  + "update|mount|shutdown|close|browse|flash|fetch|request|http|zip|cleanup|tree|process|abort|terminate|crash|"
  + "fatal|debugger|break").split("|")
let skipped = @(name) skippedWords.findindex(@(w) name.tolower().indexof(w) != null) != null
let cycle = {}
cycle.self <- cycle
let argumentLists = [[], ["a"], ["a", -5], [1], [1, 2, 3], [{}], [[]], [null], ["x", "y", "z"],
  [1.5, "s", {}, [], null], [@() null], [true, true], [cycle], ["a", {f = @() 1}],
  [0x7fffffffffffffff, -0x7fffffffffffffff]]

function call(label, f, self, args) {
  let before = checks.failed()
  try f.acall([self].extend(args)) catch (e) {}
  if (checks.failed() != before)
    kit.fail($"{label} with {args.len()} arguments ({" ".join(args.map(@(a) type(a)))}): {checks.last()}")
}

function callMembers(name, cls) {
  local instance = null
  foreach (args in argumentLists) {
    let before = checks.failed()
    try { let made = cls.acall([null].extend(args)); instance = instance ?? made } catch (e) {}
    if (checks.failed() != before)
      kit.fail($"{name}() with {args.len()} arguments: {checks.last()}")
  }
  foreach (key, member in cls) {
    if (type(key) != "string" || key == "constructor" || skipped(key) || type(member) != "function")
      continue
    foreach (args in argumentLists) {
      if (instance != null)
        call($"{name}.{key}", member, instance, args)
      call($"{name}.{key} on a table", member, {}, args)
    }
  }
}

local calls = 0
foreach (moduleName in require("modules").get_native_module_names()) {
  if (moduleName in skippedModules)
    continue
  let exports = require(moduleName)
  let members = type(exports) == "class" ? {[moduleName] = exports} : exports
  if (type(members) != "table")
    continue
  foreach (key, value in members) {
    if (type(key) != "string" || skipped(key))
      continue
    if (type(value) == "function")
      foreach (args in argumentLists)
        call($"{moduleName}.{key}", value, null, args)
    else if (type(value) == "class")
      callMembers($"{moduleName}.{key}", value)
    calls++
  }
}
kit.note($"functions and classes {calls > 100}")
kit.done()
