// Callbacks that record each call as a note of the test kit, for tests that feed a project's downloader
// callbacks from native code.
let kit = require("launcher.testkit")
getroottable().rec <- {
  progress = @(p) kit.note($"progress {p}")
  done = @() kit.note("done")
  error = @(e) kit.note($"error {e}")
  state = @(s) kit.note($"state {s}")
  status = @(s) kit.note($"status {s.len()}")
  pack = @(p) kit.note($"pack {p}")
  result = @(ok) kit.note($"result {ok}")
  broken = @() kit.note("broken")
  purifyDone = @() kit.note("purify done")
  purifyResult = @(ok) kit.note($"purify result {ok}")
  integer = 5
  native = print
}
