#!/usr/bin/env bash
# The download demonstration: a sample game and its manifest, a loopback seeding peer (a plain libtorrent
# session) and an HTTP seed with byte ranges, then a download into an empty folder through zvd_host, every
# file checked against the manifest's SHA-1.
#   scripts/download_demo.sh [BUILD_DIR]      KEEP=1 leaves the work folder in place
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/demo_game.sh"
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
demo_make_game "$tools" "$work"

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

# Every file of the manifest against its SHA-1, and the entries of the "bin" archive unpacked beside it.
checked="$(demo_check_files "$tools" "$dst")" || { echo "download demo: the installed game does not match its manifest" >&2; exit 1; }
read -r files bytes entries <<<"$checked"

for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
wait "${pids[@]}" 2>/dev/null || true
pids=()
awk -v f="$files" -v b="$bytes" -v s="$start" -v e="$end" 'BEGIN {
  t = e - s; if (t <= 0) t = 0.001
  printf "downloaded %d files, %d bytes in %.2f s (%.1f MiB/s), every file matches the manifest'"'"'s SHA-1\n", f, b, t, b / t / 1048576
}'
echo "unpacked $entries entries of bin/app.zip"
echo "from the peer: $(sed -n 's/^uploaded //p' "$work/peer.out"); from the HTTP seed: $(sed -n 's/^served //p' "$work/http.out")"
