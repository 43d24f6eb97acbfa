#!/usr/bin/env bash
# The launcher's main job on loopback: a sample game and its manifest, a seeding peer, an HTTP seed and the
# maker's site over HTTPS (a CA made for the run), then the real launcher with the sample launcherr.dat
# installing the game through its scripts, in a run folder under TMPDIR that is also its HOME. Checks every
# installed file against the manifest's SHA-1 and a screenshot of the window for the header's colour.
#   scripts/launcher_run.sh [BUILD_DIR]     KEEP=1 leaves the run folder; RUN_TIMEOUT (seconds, default 300)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/demo_game.sh"
build="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}"
tools="$build/prog/gameLibs/zvload/tools"
site_tool="$build/prog/testLibs/webServiceFake/zv_demo_site"
launcher="$build/launcher/launcher"
engine="$build/launcher/libsciter-gtk.so"
data="$build/launcher/launcherr.dat"
limit="${RUN_TIMEOUT:-300}"
header_colour="1F6FEB"

fail() {
  echo "launcher run: $*" >&2
  if [ -s "${run:-/nonexistent}/launcher.out" ]; then
    echo "--- the launcher's log, last lines:" >&2
    tail -25 "$run/launcher.out" >&2
  fi
  exit 1
}
for f in "$tools/zvd_make_zvp" "$tools/zvd_host" "$tools/zvd_lt_seed" "$tools/zvd_http_seed" "$site_tool" "$launcher"; do
  [ -x "$f" ] || fail "$f is not built"
done
[ -f "$engine" ] || fail "$engine is not built"
[ -f "$data" ] || fail "$data is not built"
for t in xdotool import convert Xvfb; do
  command -v "$t" >/dev/null || fail "$t is not installed"
done

run="$(mktemp -d "${TMPDIR:-/tmp}/launcher_run.XXXXXX")"
pids=()
xvfb_pid=""
finish() {
  local code=$?
  trap - EXIT INT TERM
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  if [ "${KEEP:-0}" = 1 ]; then echo "run folder kept: $run"; else rm -rf "$run"; fi
  exit "$code"
}
trap finish EXIT
trap 'echo "launcher run: stopped" >&2; exit 130' INT TERM

# waits until FILE has a line matching the pattern, while the process lives; false otherwise.
wait_line() {
  local file="$1" pattern="$2" pid="$3" secs="$4"
  local end=$((SECONDS + secs))
  while [ "$SECONDS" -lt "$end" ]; do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || { grep -q -- "$pattern" "$file" 2>/dev/null; return; }
    sleep 0.05
  done
  return 1
}

# 1. The sample game and its manifest.
mkdir -p "$run/work" "$run/app" "$run/home" "$run/game"
demo_make_game "$tools" "$run/work"

# 2. The seeds and the site.
"$tools/zvd_lt_seed" "$run/work/demo.zvp" "$run/work/src" >"$run/peer.out" 2>"$run/peer.err" &
pids+=($!)
wait_line "$run/peer.out" '^port ' "$!" 60 || fail "the seeding peer did not start: $(tail -1 "$run/peer.err")"
"$tools/zvd_http_seed" /cdn/demo/1.0/ "$run/work/src" >"$run/http.out" 2>"$run/http.err" &
pids+=($!)
wait_line "$run/http.out" '^url ' "$!" 60 || fail "the HTTP seed did not start: $(tail -1 "$run/http.err")"
peer_port="$(sed -n 's/^port //p' "$run/peer.out")"
seed_url="$(sed -n 's/^url //p' "$run/http.out")"
launcher_version="$(tr -d '\r\n' <"$(dirname "${BASH_SOURCE[0]}")/../launcher/sampleData/version.txt")"
"$site_tool" --certs "$run/certs" --zvp "$run/work/demo.zvp" --project demo --version 1.0 \
  --http-seed "$seed_url/cdn" --launcher-version "$launcher_version" >"$run/site.out" 2>"$run/site.err" &
pids+=($!)
wait_line "$run/site.out" '^url ' "$!" 60 || fail "the site did not start: $(tail -1 "$run/site.err")"
site_url="$(sed -n 's/^url //p' "$run/site.out")"
echo "peer on 127.0.0.1:$peer_port, HTTP seed at $seed_url/cdn, site at $site_url"

# 3. The launcher's folder, its CA bundle and HOME; a display.
cp "$launcher" "$engine" "$data" "$run/app/"
cp "$(sed -n 's/^ca //p' "$run/site.out")" "$run/app/ca-bundle.crt"
export HOME="$run/home" XDG_DATA_HOME="$run/home/.local/share" XDG_CONFIG_HOME="$run/home/.config"
auto_close=""
if [ -n "${DISPLAY:-}" ] && timeout 5 xdotool getdisplaygeometry >/dev/null 2>&1; then
  echo "on display $DISPLAY: close the window when you are done"
else
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$run/xvfb.display" 2>"$run/xvfb.err" &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$run/xvfb.display" ] && break; sleep 0.05; done
  [ -s "$run/xvfb.display" ] || fail "Xvfb did not start: $(tail -1 "$run/xvfb.err")"
  export DISPLAY=":$(tr -d '\n' <"$run/xvfb.display")"
  auto_close="--demo_autoclose"
fi

# 4. The launcher with the run's options.
start_ns=$(date +%s%N)
(cd "$run/app" && exec ./launcher --copy_log_to_stdout --demo_site="$site_url" --demo_peer="127.0.0.1:$peer_port" \
  --demo_game="$run/game" $auto_close) >"$run/launcher.out" 2>&1 &
lpid=$!
pids+=($lpid)

# 5. First frame, installation, screenshot, exit.
wait_line "$run/launcher.out" 'First frame drawn' "$lpid" "$limit" || fail "no first frame"
frame_ns=$(date +%s%N)
rss_first="$(sed -n 's/^VmRSS:[[:space:]]*//p' "/proc/$lpid/status" 2>/dev/null || true)"
wait_line "$run/launcher.out" 'demo: installed' "$lpid" "$limit" || fail "\"demo: installed\" never came"
install_ns=$(date +%s%N)
rss_end="$(sed -n 's/^VmRSS:[[:space:]]*//p' "/proc/$lpid/status" 2>/dev/null || true)"
shot="$run/screenshot.png"
wid="$(xdotool search --onlyvisible --pid "$lpid" 2>/dev/null | head -1 || true)"
[ -n "$wid" ] || fail "no window of the launcher"
import -window "$wid" "$shot" 2>"$run/import.err" || fail "no screenshot: $(tail -1 "$run/import.err")"
pixel="$(convert "$shot" -format '%[hex:p{4,4}]' info: 2>/dev/null | cut -c1-6)"
[ "${pixel^^}" = "$header_colour" ] || fail "the screenshot lacks the header's colour (#$header_colour, found #$pixel)"
end=$((SECONDS + limit))
while kill -0 "$lpid" 2>/dev/null && [ "$SECONDS" -lt "$end" ]; do sleep 0.1; done
kill -0 "$lpid" 2>/dev/null && fail "the launcher did not exit within ${limit} s"
set +e
wait "$lpid"
code=$?
set -e
pids=("${pids[@]/$lpid/}")
[ "$code" = 0 ] || fail "the launcher exited with code $code"

# 6. Every file against the manifest.
checked="$(demo_check_files "$tools" "$run/game")" || fail "the installed game does not match its manifest"
read -r files bytes entries <<<"$checked"
for p in "${pids[@]}"; do
  [ -n "$p" ] || continue
  kill "$p" 2>/dev/null || true
  wait "$p" 2>/dev/null || true
done
pids=()
awk -v f="$files" -v b="$bytes" -v s="$frame_ns" -v e="$install_ns" -v st="$start_ns" 'BEGIN {
  t = (e - s) / 1e9; if (t <= 0) t = 0.001
  printf "installed %d files, %d bytes in %.2f s (%.1f MiB/s), every file matches the manifest'"'"'s SHA-1\n", f, b, t, b / t / 1048576
  printf "start to first frame: %.0f ms\n", (s - st) / 1e6
}'
echo "unpacked $entries entries of bin/app.zip"
echo "launcher RSS at the first frame: ${rss_first:-?}, at the end: ${rss_end:-?}"
if [ "${KEEP:-0}" = 1 ]; then echo "screenshot: $shot"; else cp "$shot" "${TMPDIR:-/tmp}/launcher_run_screenshot.png"; echo "screenshot: ${TMPDIR:-/tmp}/launcher_run_screenshot.png"; fi
