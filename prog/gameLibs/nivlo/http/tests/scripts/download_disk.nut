// result: [[1, null, "old"], [1, null, "old"], 2, [0, 1000]]
// A download that would leave less free space on its disk than the host's reserve stops with HTTP_FAILED,
// announced or not; its partial file goes and the old file stays.
local done = null
eventbus.subscribe("disk.done", @(r) done = r)
let function download(path) {
  done = null
  write_file(tmp_path("disk"), "old")
  http.httpDownload({url = url(path), filepath = tmp_path("disk"), doneEventId = "disk.done", id = path})
  for (local i = 0; i < 20000 && done == null; i++)
    pump()
  return [done.status, read_file(tmp_path("disk.part")), read_file(tmp_path("disk"))]
}
set_limits(0, 1 << 62)
let announced = download("/data")
let unannounced = download("/endless")
let refusals = errors("bytes kept free on its disk")
set_limits(0, 1)
let fits = download("/data")
return [announced, unannounced, refusals, [fits[0], fits[2].len()]]
