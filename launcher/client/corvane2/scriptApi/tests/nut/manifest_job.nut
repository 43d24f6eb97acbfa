// Callbacks of the manifest update job and listeners of its zip-section events, each call recorded as a note.
let kit = require("launcher.testkit")
let { subscribe } = require("eventbus")
getroottable().rec <- {
  progress = @(p) kit.note($"progress {p}")
  done = @() kit.note("done")
  error = @(e) kit.note($"error {e}")
  state = @(s) kit.note($"state {s}")
  result = @(ok) kit.note($"result {ok}")
  other = @(ok) kit.note($"other {ok}")
}
foreach (name in ["zip_ui", "zip_broken"]) {
  let evt = name
  subscribe(evt, function(p) {
    let first = p.files.len() > 0 ? p.files[0] : "-"
    kit.note($"event {evt} {p.mounted} {p.files.len()} {first}")
  })
}
