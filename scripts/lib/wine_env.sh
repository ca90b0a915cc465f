# Shared by scripts/test and scripts/run: a fresh 64-bit Wine prefix with fonts mapped, and Xvfb.

# fresh_wine_prefix <dir> [unmanaged]: removes and re-creates the prefix, maps Windows font names to installed
# fonts. "unmanaged" keeps Wine from waiting on a window manager (none runs under Xvfb): destroying or hiding a
# window then takes about 10 ms instead of 2 s.
fresh_wine_prefix() {
  local prefix=$1 unmanaged=${2:-}
  wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
  mkdir -p "$prefix"
  # No Mono or Gecko installer dialogs in a test prefix.
  WINEDLLOVERRIDES="mscoree,mshtml=" wine wineboot --init >/dev/null 2>&1 || return 1
  local reg="HKCU\\Software\\Wine\\Fonts\\Replacements" f
  wine reg add "$reg" /v Arial /d "Liberation Sans" /f >/dev/null 2>&1 || return 1
  for f in "MS Shell Dlg" "MS Shell Dlg 2" "Tahoma" "SimSun" "Microsoft YaHei"; do
    wine reg add "$reg" /v "$f" /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1 || return 1
  done
  if [ "$unmanaged" = unmanaged ]; then
    set_wine_managed "$prefix" N || return 1
  fi
  wineserver -w 2>/dev/null || true
}

# set_wine_managed <dir> Y|N: whether Wine leaves its windows to a window manager (Y, a desktop's) or manages
# them itself (N: none runs, as under Xvfb).
set_wine_managed() {
  WINEPREFIX=$1 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d "$2" /f >/dev/null 2>&1
}

# The recipe of the test prefixes' template: bump it when fresh_wine_prefix changes.
WINE_TEMPLATE_RECIPE=1

# setup_desks <dir> <count> <prefix>: the test desks 0..count-1, each an Xvfb display, a fresh Wine prefix (desk 0's
# is <prefix>, desk k's <prefix>-desk<k>: copies of <prefix>-template, which is made once per Wine version and
# recipe) and a persistent wineserver with Wine's own services started (away from ctest's output pipes, which
# they would hold open). Writes <dir>/<k>.env, which exports the desk's DISPLAY and WINEPREFIX, and the Xvfb
# processes in <dir>/xvfb.pids. With KEL_KEEP_DISPLAY set and a DISPLAY, desk 0 uses that display.
setup_desks() {
  local dir=$1 count=$2 prefix=$3 k p display warm=() status=0
  local template="$prefix-template" stamp
  rm -rf "$dir"; mkdir -p "$dir" || return 1
  stamp="$(wine --version) recipe $WINE_TEMPLATE_RECIPE"
  if [ "$(cat "$template/.kel-template" 2>/dev/null)" != "$stamp" ]; then
    WINEPREFIX=$template fresh_wine_prefix "$template" unmanaged || return 1
    echo "$stamp" >"$template/.kel-template"
  fi
  for ((k = 0; k < count; k++)); do
    p=$prefix
    [ "$k" = 0 ] || p="$prefix-desk$k"
    WINEPREFIX=$p wineserver -k 2>/dev/null
    rm -rf "$p"; cp -a "$template" "$p" || return 1
    if [ "$k" = 0 ] && [ -n "${KEL_KEEP_DISPLAY:-}" ] && [ -n "${DISPLAY:-}" ]; then
      display=$DISPLAY
    else
      mkdir -p "$dir/$k"
      start_xvfb "$dir/$k" || return 1
      echo "$XVFB_PID" >>"$dir/xvfb.pids"
      display=$DISPLAY
    fi
    printf 'export DISPLAY=%q WINEPREFIX=%q\n' "$display" "$p" >"$dir/$k.env"
    (
      source "$dir/$k.env"
      wineserver -p && wine cmd /c exit
    ) >/dev/null 2>&1 </dev/null &
    warm+=($!)
  done
  for p in "${warm[@]}"; do wait "$p" || status=1; done
  return $status
}

# hold_desks <dir> <holder exe>: starts the holder program on every desk that setup_desks set up, away from
# ctest's output pipes, and waits until each one holds its desk's Wine desktop (see tests/support/desk_holder.cpp).
hold_desks() {
  local dir=$1 exe=$2 f k i
  for f in "$dir"/*.env; do
    k=$(basename "$f" .env)
    rm -f "$dir/$k.held"
    (source "$f" && exec wine "$exe" "Z:$(echo "$dir/$k.held" | tr / '\\')") </dev/null >/dev/null 2>&1 &
  done
  for f in "$dir"/*.env; do
    k=$(basename "$f" .env)
    for i in $(seq 1 600); do [ -e "$dir/$k.held" ] && break; sleep 0.1; done
    [ -e "$dir/$k.held" ] || return 1
  done
}

# stop_desks <dir>: ends what setup_desks and hold_desks started.
stop_desks() {
  local dir=$1 f p
  for f in "$dir"/*.env; do
    [ -f "$f" ] || continue
    (source "$f" && wineserver -k) 2>/dev/null
  done
  if [ -f "$dir/xvfb.pids" ]; then
    while read -r p; do kill "$p" 2>/dev/null; done <"$dir/xvfb.pids"
  fi
}

# start_xvfb <dir>: starts Xvfb on a free display; sets DISPLAY and XVFB_PID.
start_xvfb() {
  local dir=$1
  rm -f "$dir/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
  XVFB_PID=$!
  local i
  for i in $(seq 1 100); do [ -s "$dir/display" ] && break; sleep 0.05; done
  [ -s "$dir/display" ] || return 1
  export DISPLAY=":$(head -n 1 "$dir/display")"
}

# screenshot <png>: the whole X screen as a PNG, the root window's pixels as the X server holds them. (xwd's
# picture composes Wine's windows by colour map and shows a window lying wholly inside another one black.)
screenshot() {
  import -silent -window root "$1"
}
