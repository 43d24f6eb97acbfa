// result: ["<absent>", 0, true, 0, true]
// A download stores the bytes the server holds: it asks for no encoding and decodes none, so a compressed
// bomb is stored as its few hundred KiB.
local done = null
eventbus.subscribe("enc.done", @(r) done = r)
let function download(path) {
  done = null
  http.httpDownload({url = url(path), filepath = tmp_path("enc"), doneEventId = "enc.done", id = path})
  for (local i = 0; i < 20000 && done == null; i++)
    pump()
  return done
}
let text = download("/gzip-text")
let stored = read_file(tmp_path("enc"))
let asked = seen("h:Accept-Encoding")
let bomb = download("/gzip-bomb")
return [asked, text.status, stored != "plain text" && stored.len() == text.downloaded, bomb.status,
  bomb.downloaded < 1048576 && read_file(tmp_path("enc")).len() == bomb.downloaded]
