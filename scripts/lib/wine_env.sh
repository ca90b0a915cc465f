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
