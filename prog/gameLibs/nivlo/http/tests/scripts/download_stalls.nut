// result: [[1, 1, 1], [null, null, null], ["old", "old", "old"]]
// A drip under the low-speed rule, silence before the headers and silence after them each end the download
// with its done event and HTTP_FAILED; the partial file goes and the old file stays.
let paths = ["/slow-drip", "/silent-head", "/silent"]
local done = {}
eventbus.subscribe("stall.done", @(r) done[r.id] <- r.status)
foreach (i, p in paths) {
  write_file(tmp_path("stall" + i), "old")
  http.httpDownload({url = url(p), filepath = tmp_path("stall" + i), doneEventId = "stall.done", id = p})
}
for (local i = 0; i < 60000 && done.len() < paths.len(); i++)
  pump()
local statuses = [], parts = [], files = []
foreach (i, p in paths) {
  statuses.append(p in done ? done[p] : null)
  parts.append(read_file(tmp_path("stall" + i + ".part")))
  files.append(read_file(tmp_path("stall" + i)))
}
return [statuses, parts, files]
