#!/usr/bin/env bash
# The program on a real X server, driven from outside its process the way a user drives it:
# Xvfb and the xcb platform, keys and clicks from xdotool (through XTEST, so the X server
# and Qt route them to the focus as they would a keyboard's), the window closed with
# WM_DELETE_WINDOW as a window manager closes it. The first run types a place, presses
# Enter and "Go! POI", picks a size from the list and saves a PNG through the file dialog
# (as root it starts with Chromium's sandbox off and says so; run again as nobody, it keeps
# the sandbox on and saves with it); the second run finds the place, the history and the size as the first left them; the
# third opens the save options, ticks "Write a world file" and saves a picture of a
# "lat,lon" place with its world file, .prj and .aux.xml beside it. Then a
# WebGL map (MapLibre GL) is saved, and a page of 20000 x 2000 pixels, wider than the
# display's GL textures (16384 with Mesa), typed into the size boxes.
#
# Usage: xvfb_smoke.sh <orvanta> <smoke_map_server> <wm_delete_window> <png_probe>
set -euo pipefail
program=$1
server=$2
wm_delete=$3
probe=$4

for tool in Xvfb xdotool xprop xwininfo; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (bash scripts/deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-smoke-XXXXXX")
pids=()
keep=0
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ "$keep" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  # What the screen showed, when ImageMagick is there; the folder stays for a look.
  command -v import >/dev/null && import -window root "$work/failure.png" 2>/dev/null &&
    echo "screen: $work/failure.png" >&2
  keep=1
  for log in program server; do
    [ -s "$work/$log.log" ] && { echo "--- $log.log" >&2; tail -n 40 "$work/$log.log" >&2; }
  done
  # A crash: where it happened, from the core file the program left in its folder.
  local core
  core=$(ls -t "$work"/app/core* 2>/dev/null | head -n 1)
  if [ -n "$core" ] && command -v gdb >/dev/null; then
    echo "--- backtrace ($core)" >&2
    gdb -batch -q -ex 'bt 40' "$work/app/orvanta" "$core" 2>&1 | grep -E '^#' >&2 || true
  fi
  exit 1
}

# Polls a condition every 0.1 s for at most $1 seconds. The condition is a command run anew
# each time (a function, or eval with a quoted text), never a value computed beforehand.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# ---- The X server and the map server ----
# -noreset: by default the server resets when its last client leaves, as when the first
# run of the program closes, and a program starting meanwhile could not connect.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp -noreset 3>"$work/display" \
  2>"$work/xvfb.log" &
pids+=($!)
wait_for 30 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"

"$server" >"$work/server.log" 2>&1 &
pids+=($!)
wait_for 30 grep -q '^PORT ' "$work/server.log" || fail "the map server did not start"
port=$(sed -n 's/^PORT //p' "$work/server.log")
template="http://127.0.0.1:$port/maps?q=%s&z=%d&output=embed&hf=0"

# ---- A copy of the program in a folder of its own: its settings file lies beside it ----
mkdir -p "$work/app" "$work/out" "$work/home" "$work/run"
chmod 700 "$work/run"
cp "$program" "$work/app/orvanta"
printf '[Maps]\nChina=%s\nGlobal=%s\n' "$template" "$template" >"$work/app/orvanta.ini"
settings="$work/app/orvanta.ini"

export QT_QPA_PLATFORM=xcb LANG=C LC_ALL=C HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
export XDG_RUNTIME_DIR="$work/run"
# Nothing about Chromium's sandbox: the program itself turns it off as root (where
# Chromium refuses to start with it) and says so, and keeps it on for anyone else.
unset QTWEBENGINE_DISABLE_SANDBOX
QTWEBENGINE_CHROMIUM_FLAGS=$(sed 's/--no-sandbox//g' <<<"${QTWEBENGINE_CHROMIUM_FLAGS:-}")
export QTWEBENGINE_CHROMIUM_FLAGS
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR

# Places in the window (96 DPI, one device pixel per pixel): the middle of each control.
place_box=(80 35)    # grpMaps (9,9) + cbbPOI (11,16), 165 x 21
size_box=(380 35)    # grpImage (276,9) + cbbImageSize (11,16), 241 x 21, clear of its arrow
go_button=(706 35)   # grpAction (660,8) + btnGo (9,15), 75 x 25
save_button=(706 76) # grpAction (660,8) + btnSaveImage (9,56), 75 x 25
options_button=(706 56) # grpAction (660,8) + btnSaveOptions (9,41), 75 x 14
# In the save options dialog: the box of "Write a world file" (12,12), and OK.
world_file_box=(20 21)
options_ok=(160 230)
width_box=(426 73)   # grpImage (276,9) + edImageSizeWidth (118,54), 64 x 21
height_box=(496 73)  # grpImage (276,9) + edImageSizeHeight (188,54), 64 x 21

app_pid=""
window=""
# The program's mapped windows, one "<id> <override-redirect yes|no> <width>" line each.
program_windows() {
  local w info
  for w in $(xdotool search --onlyvisible --pid "$app_pid" "" 2>/dev/null); do
    # The search also turns up the root window; only the program's own count.
    [ "$(xprop -id "$w" _NET_WM_PID 2>/dev/null | sed -n 's/.* = //p')" = "$app_pid" ] || continue
    info=$(xwininfo -id "$w" 2>/dev/null) || continue
    echo "$w $(sed -n 's/.*Override Redirect State: //p' <<<"$info")" \
      "$(sed -n 's/^ *Width: //p' <<<"$info")"
  done
}
# Windows that a window manager would manage: the main window, dialogs, message boxes (not
# tooltips, which come and go with the pointer, nor drop-down lists).
managed_windows() { program_windows | awk '$2 == "no"' | wc -l; }
# The size box's drop-down list: a window of the box's width (241) outside management.
size_list_open() { program_windows | awk '$2 == "yes" && $3 == 241' | grep -q .; }
find_window() {
  window=$(xdotool search --onlyvisible --pid "$app_pid" --name '^Orvanta$' 2>/dev/null | head -n 1)
  [ -n "$window" ]
}
# A program that crashes leaves a core file in its folder (where the system writes cores to
# the crashing process's folder), for the backtrace on failure.
ulimit -c unlimited 2>/dev/null || true
# The folder the program starts in, and what it is started through (another user).
app_dir="$work/app"
run_as=()
start_program() {
  (cd "$app_dir" && exec "${run_as[@]}" ./orvanta) >>"$work/program.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  wait_for 60 eval 'find_window || ! kill -0 "$app_pid" 2>/dev/null' || true
  if ! kill -0 "$app_pid" 2>/dev/null; then
    local status=0
    wait "$app_pid" || status=$?
    fail "the program ended at its start with status $status"
  fi
  [ -n "$window" ] || fail "the window did not appear"
  [ "$(xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: //p')" = 763x531 ] ||
    fail "window geometry: $(xdotool getwindowgeometry "$window")"
  # There is no window manager to give the focus on a click.
  xdotool windowfocus --sync "$window"
}
click() { xdotool mousemove --sync --window "$window" "$1" "$2" click 1; }
requests() { grep -c '^REQUEST ' "$work/server.log" || true; }
last_request() { grep '^REQUEST ' "$work/server.log" | tail -n 1; }

# Presses "Go! POI"; the place the server was asked for must be $1.
go_expect_place() {
  local before
  before=$(requests)
  click "${go_button[@]}"
  wait_for 30 eval '[ "$(requests)" -gt "$before" ]' || fail "Go! POI requested nothing"
  last_request | grep -q "[?&]q=$1&" || fail "asked for $(last_request), not q=$1"
}

# Empties the focused edit field and types $1.
retype() {
  xdotool key --clearmodifiers ctrl+a Delete
  xdotool type --delay 30 "$1"
}

# Saves through the real file dialog as $1 (PNG, the dialog's first type); the picture must
# be $2 x $3. "Save Image" stays disabled until the page is complete, so it is pressed
# until the dialog opens.
save_png_expect_size() {
  local dialog="" tries=0 file="$1.png"
  # (The search can name the main window too; the dialog is the other one.)
  find_dialog() {
    dialog=$(xdotool search --onlyvisible --pid "$app_pid" --name '^Save As' 2>/dev/null |
      grep -vx "$window" | head -n 1)
    [ -n "$dialog" ]
  }
  until [ -n "$dialog" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 20 ] || fail "the save dialog did not open"
    click "${save_button[@]}"
    wait_for 3 find_dialog || true
  done
  # The dialog reads its folder after it shows and may take the first keys before its name
  # field is ready: the name is typed again while the dialog stays open without a file.
  dialog_open() { xwininfo -id "$dialog" 2>/dev/null | grep -q 'Map State: IsViewable'; }
  tries=0
  while dialog_open && ! [ -s "$file" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 10 ] || fail "the save dialog did not take the name"
    xdotool windowfocus --sync "$dialog" 2>/dev/null || true
    retype "$1"
    xdotool key Return
    wait_for 5 eval '! dialog_open || [ -s "$file" ]' || true
  done
  wait_for 60 test -s "$file" || fail "no file $file"
  wait_for 30 eval '[ "$(managed_windows)" -eq 1 ]' || fail "the dialog did not close"
  xdotool windowfocus --sync "$window"
  [ "$(head -c 8 "$file" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$file is no PNG"
  local ihdr
  ihdr=($(od -An -tu1 -j16 -N8 "$file"))
  local w=$(((ihdr[0] << 24) | (ihdr[1] << 16) | (ihdr[2] << 8) | ihdr[3]))
  local h=$(((ihdr[4] << 24) | (ihdr[5] << 16) | (ihdr[6] << 8) | ihdr[7]))
  [ "$w" -eq "$2" ] && [ "$h" -eq "$3" ] || fail "$file is $w x $h, not $2 x $3"
}

# Closes the window as a window manager does; the program must end by itself, cleanly.
close_program() {
  [ "$(managed_windows)" -eq 1 ] || fail "unexpected windows open (an error box?)"
  "$wm_delete" "$window" || fail "WM_DELETE_WINDOW could not be sent"
  wait_for 60 eval '! kill -0 "$app_pid" 2>/dev/null' || fail "the program did not end"
  local status=0
  wait "$app_pid" || status=$?
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
}

# The running program and every process it started (the engine's).
engine_processes() {
  local found=" $app_pid " more=1 pid ppid
  while [ "$more" = 1 ]; do
    more=0
    while read -r pid ppid; do
      [[ "$found" == *" $ppid "* && "$found" != *" $pid "* ]] && { found+="$pid "; more=1; }
    done < <(ps -eo pid=,ppid=)
  done
  echo "$found"
}
# Chromium's sandboxed processes run under a seccomp filter ("Seccomp: 2"); without the
# sandbox none of them has one.
renderer_sandboxed() {
  local pid
  for pid in $(engine_processes); do
    [ "$(awk '/^Seccomp:/ {print $2}' "/proc/$pid/status" 2>/dev/null)" = 2 ] && return 0
  done
  return 1
}
# Chromium's sandbox is off only as root, and one line says so; for anyone else it is on.
# $1: the user the program runs as; $2: the first line of program.log that is this run's.
check_sandbox() {
  local lines
  lines=$(tail -n "+$2" "$work/program.log" | grep -c "Chromium's sandbox is off" || true)
  if [ "$1" -eq 0 ]; then
    [ "$lines" -eq 1 ] || fail "as root: $lines lines about the sandbox, not one"
  else
    [ "$lines" -eq 0 ] || fail "the sandbox is off for a user who is not root"
    wait_for 30 renderer_sandboxed || fail "the engine runs without its sandbox for user $1"
  fi
}

# ---- First run ----
start_program
check_sandbox "$(id -u)" 1
click "${place_box[@]}"
retype Oslo
xdotool key Return
go_expect_place Oslo

# Pick 1080P(1920*1080), the sixth entry, in the size box's list.
click "${size_box[@]}"
xdotool key F4
wait_for 10 size_list_open || fail "the size list did not open"
xdotool key Home Down Down Down Down Down Return
wait_for 10 eval '! size_list_open' || fail "the size list did not close"

save_png_expect_size "$work/out/first" 1920 1080
close_program

grep -qx 'POI0=Oslo' "$settings" || fail "no place history stored: $(cat "$settings")"
grep -qx 'POI=Oslo' "$settings" || fail "place not stored"
grep -qx 'ImageSize=1080P(1920\*1080)' "$settings" || fail "size text not stored"
grep -qx 'Map_Width=1920' "$settings" && grep -qx 'Map_Height=1080' "$settings" ||
  fail "size not stored"

# ---- As a user who is not root (nobody, where the test runs as root) ----
# The same program and settings in a folder of that user's: the sandbox stays on, and the
# window draws and saves a picture with it.
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv >/dev/null || fail "setpriv is missing (util-linux)"
  user_dir="$work/user"
  mkdir -p "$user_dir/app" "$user_dir/home" "$user_dir/run" "$user_dir/out"
  cp "$work/app/orvanta" "$settings" "$user_dir/app/"
  chown -R 65534:65534 "$user_dir"
  chmod 700 "$user_dir/run"
  chmod 711 "$work"
  app_dir="$user_dir/app"
  run_as=(env HOME="$user_dir/home" XDG_CONFIG_HOME="$user_dir/home/.config"
    XDG_RUNTIME_DIR="$user_dir/run" setpriv --reuid=65534 --regid=65534 --clear-groups)
  first_line=$(($(wc -l <"$work/program.log") + 1))
  start_program
  check_sandbox 65534 "$first_line"
  go_expect_place Oslo
  save_png_expect_size "$user_dir/out/user" 1920 1080
  close_program
  app_dir="$work/app"
  run_as=()
fi

# ---- Second run: the place, the size and the history as they were left ----
start_program
go_expect_place Oslo                      # the place
save_png_expect_size "$work/out/second" 1920 1080  # the size
click "${place_box[@]}"
retype os                                 # completes from the history only
go_expect_place Oslo
close_program

# ---- Third run: a world file beside the saved picture, asked for in the save options ----
start_program
click "${place_box[@]}"
retype 59.91,10.75
before=$(requests)
click "${go_button[@]}"
wait_for 30 eval '[ "$(requests)" -gt "$before" ]' || fail "Go! POI requested nothing"
options=""
find_options() {
  options=$(xdotool search --onlyvisible --pid "$app_pid" --name '^Save Options$' 2>/dev/null |
    grep -vx "$window" | head -n 1)
  [ -n "$options" ]
}
click "${options_button[@]}"
wait_for 10 find_options || fail "the save options did not open"
xdotool windowfocus --sync "$options" 2>/dev/null || true
xdotool mousemove --sync --window "$options" "${world_file_box[@]}" click 1
xdotool mousemove --sync --window "$options" "${options_ok[@]}" click 1
wait_for 10 eval '! find_options' || fail "the save options did not close on OK"
xdotool windowfocus --sync "$window"
save_png_expect_size "$work/out/placed" 1920 1080
for side in placed.pgw placed.prj placed.png.aux.xml; do
  wait_for 10 test -s "$work/out/$side" || fail "no $side beside the picture"
done
[ "$(wc -l <"$work/out/placed.pgw")" -eq 6 ] || fail "the world file is not six lines"
if command -v gdalinfo >/dev/null; then
  gdalinfo "$work/out/placed.png" | grep -q 'ID\["EPSG",3857\]\]' ||
    fail "GDAL does not read the picture as Web Mercator: $(gdalinfo "$work/out/placed.png")"
fi
close_program

# ---- A WebGL map, and a page wider than the display's GL textures ----
if [ -n "${ORVANTA_WEBMAP_LIBS:-}" ] && [ -d "$ORVANTA_WEBMAP_LIBS/maplibre-gl" ]; then
  web="http://127.0.0.1:$port/web"
  # The map templates in the settings file the runs before left (the place, the size and
  # the history stay as they were).
  use_template() {
    local url=${1//&/\\&}  # "&" in a sed replacement stands for the match
    sed -i -e "s|^China=.*|China=$url|" -e "s|^Global=.*|Global=$url|" "$settings"
  }
  use_template "$web/maplibre?z=5&q=%s&zoom=%d"
  start_program
  click "${go_button[@]}"
  save_png_expect_size "$work/out/webgl" 1920 1080
  [ "$("$probe" "$work/out/webgl.png" 960 540)" = 00ffff ] ||
    fail "no WebGL point at the centre: $("$probe" "$work/out/webgl.png" 960 540)"
  [ "$("$probe" "$work/out/webgl.png" count ff00ff)" = 0 ] || fail "the WebGL map is not whole"
  close_program

  use_template "$web/leaflet?z=7&lat=10&q=%s&zoom=%d"
  start_program
  click "${width_box[@]}"
  retype 20000
  click "${height_box[@]}"
  retype 2000
  click "${go_button[@]}"
  save_png_expect_size "$work/out/wide" 20000 2000
  [ "$("$probe" "$work/out/wide.png" count ff00ff)" = 0 ] || fail "the 20000 x 2000 page is not whole"
  [ "$("$probe" "$work/out/wide.png" count 000000)" = 0 ] || fail "the 20000 x 2000 page is black"

  # Closed while that page is being captured again: the program ends by itself, and
  # leaves neither a picture nor a half-written one.
  dialog=""
  until [ -n "$dialog" ]; do
    click "${save_button[@]}"
    wait_for 3 eval 'dialog=$(xdotool search --onlyvisible --pid "$app_pid" --name "^Save As" 2>/dev/null | grep -vx "$window" | head -n 1); [ -n "$dialog" ]' || true
  done
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  retype "$work/out/closing"
  xdotool key Return
  wait_for 30 eval '[ "$(managed_windows)" -eq 1 ]' || fail "the save dialog did not close"
  close_started=$SECONDS
  close_program
  echo "closed during a 20000 x 2000 capture: ended in about $((SECONDS - close_started)) s"
  [ ! -e "$work/out/closing.png" ] || fail "a picture was written although the window closed"
  ! ls -a "$work/out" | grep -q '^\.orvtmp-' || fail "a half-written file was left behind"
else
  echo "map libraries not installed (tests/webmaps/install.sh): WebGL and wide page skipped"
fi

echo "xvfb smoke test passed"
