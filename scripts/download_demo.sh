#!/usr/bin/env bash
# The download demonstration: a sample game and its manifest, a loopback seeding peer (a plain libtorrent
# session) and an HTTP seed with byte ranges, then a download into an empty folder through zvd_host, every
# file checked against the manifest's SHA-1.
#   scripts/download_demo.sh [BUILD_DIR]      KEEP=1 leaves the work folder in place
set -euo pipefail
build="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}"
tools="$build/prog/gameLibs/zvload/tools"
for t in zvd_make_zvp zvd_host zvd_lt_seed zvd_http_seed; do
  [ -x "$tools/$t" ] || { echo "download demo: $tools/$t is not built" >&2; exit 1; }
done

work="$(mktemp -d /tmp/zvd_demo.XXXXXX)"
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "${KEEP:-0}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap finish EXIT

# The sample game: nested folders, an archive the manifest tags "bin", and a pack "hd".
game="$work/src/demo"
mkdir -p "$game/data/levels" "$game/data/textures/deep/nested" "$game/bin" "$game/hd"
echo "Demo game, built by the download demonstration." >"$game/readme.txt"
head -c 48000000 /dev/urandom >"$game/data/levels/level1.dat"
head -c 3500001 /dev/urandom >"$game/data/levels/level2.dat"
head -c 777777 /dev/urandom >"$game/data/textures/deep/nested/stone.tex"
head -c 12345 /dev/urandom >"$game/data/textures/grass.tex"
head -c 5000000 /dev/urandom >"$game/hd/hd_textures.pak"
head -c 2500000 /dev/urandom >"$game/hd/hd_sounds.pak"
mkdir -p "$work/zip/lib"
head -c 400000 /dev/urandom >"$work/zip/lib/libgame.so"
printf '#!/bin/sh\necho demo\n' >"$work/zip/run.sh"
(cd "$work/zip" && python3 -m zipfile -c "$game/bin/app.zip" lib run.sh)

"$tools/zvd_make_zvp" --project demo --version 1.0 --piece-length 262144 \
  --tag bin=bin/*.zip --tag pack_hd=hd/* "$game" "$work/demo.zvp"

# The seeds: a plain libtorrent session on a loopback port, and the HTTP seed that the downloader's seed pool
# addresses as <base>/<project>/<version>/<torrent name>/<path>.
"$tools/zvd_lt_seed" "$work/demo.zvp" "$work/src" >"$work/peer.out" 2>"$work/peer.err" &
pids+=($!)
"$tools/zvd_http_seed" /cdn/demo/1.0/ "$work/src" >"$work/http.out" 2>"$work/http.err" &
pids+=($!)
for _ in $(seq 600); do
  grep -q '^port ' "$work/peer.out" 2>/dev/null && grep -q '^url ' "$work/http.out" 2>/dev/null && break
  sleep 0.1
done
port="$(sed -n 's/^port //p' "$work/peer.out")"
url="$(sed -n 's/^url //p' "$work/http.out")"
[ -n "$port" ] && [ -n "$url" ] || { echo "download demo: the seeds did not start" >&2; cat "$work"/*.err >&2; exit 1; }
echo "seeding peer on 127.0.0.1:$port, HTTP seed at $url/cdn"

dst="$work/dst"
mkdir -p "$dst"
start=$(date +%s.%N)
set +e
"$tools/zvd_host" --progress --save-zvp "$work/demo.zvp" --enable-all-packs \
  --add-peer 127.0.0.1 "$port" --add-http-seed "$url/cdn" 1 \
  --until onProjectState:6 --linger 0.5 --timeout 300 download demo "$dst" \
  >"$work/host.out" 2> >(tee "$work/host.log" | grep --line-buffered '^progress' >&2)
code=$?
set -e
end=$(date +%s.%N)
for state in "onProjectState 5" "onDownloadDone" "onProjectState 6"; do
  grep -q "^$state" "$work/host.out" || {
    echo "download demo: no $state (exit $code) $(grep '^onError' "$work/host.out" | head -1)" >&2
    tail -20 "$work/host.log" >&2
    exit 1
  }
done
[ "$code" = 0 ] || { echo "download demo: zvd_host exit code $code" >&2; exit 1; }

# Every file of the manifest against its SHA-1. The listing also names the entries of the "bin" archive
# (without a hash): they must have been unpacked beside it.
files=0
bytes=0
entries=0
while IFS='|' read -r path hash size; do
  if [ -z "$hash" ]; then
    [ -f "$dst/bin/$path" ] || { echo "download demo: archive entry $path was not unpacked" >&2; exit 1; }
    entries=$((entries + 1))
    continue
  fi
  actual="$(sha1sum "$dst/$path" | cut -d' ' -f1)"
  if [ "${actual,,}" != "${hash,,}" ]; then
    echo "download demo: $path does not match the manifest's SHA-1" >&2
    exit 1
  fi
  files=$((files + 1))
  bytes=$((bytes + size))
done < <("$tools/zvd_host" zvp demo "$dst" 2>/dev/null | sed -n 's/^file [0-9]* "\([^"]*\)" "\([^"]*\)" \([0-9]*\) .*/\1|\2|\3/p')
[ "$files" -gt 0 ] || { echo "download demo: no files in the manifest" >&2; exit 1; }

for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
wait "${pids[@]}" 2>/dev/null || true
pids=()
awk -v f="$files" -v b="$bytes" -v s="$start" -v e="$end" 'BEGIN {
  t = e - s; if (t <= 0) t = 0.001
  printf "downloaded %d files, %d bytes in %.2f s (%.1f MiB/s), every file matches the manifest'"'"'s SHA-1\n", f, b, t, b / t / 1048576
}'
echo "unpacked $entries entries of bin/app.zip"
echo "from the peer: $(sed -n 's/^uploaded //p' "$work/peer.out"); from the HTTP seed: $(sed -n 's/^served //p' "$work/http.out")"
