#!/usr/bin/env bash
# Runs one command inside a private sandbox of real servers, then stops them all.
#
#   run-with.sh [options] -- command [args...]
#
#   --sound pulse|pipewire   a headless sound server (PULSE_SERVER is exported)
#   --sound trixie-pipewire  Debian 13's PipeWire 1.4, WirePlumber 0.5 and pipewire-pulse, run in
#                            the Debian 13 root of scripts/trixie-root.sh (made there if missing);
#                            the simulated BlueZ and the shim run there too. The sandbox is
#                            bound into the root at its own path, so the sockets keep their names.
#   --sound-setup SCRIPT     bash script run once the sound server answers (pactl works)
#   --bluez                  the simulated BlueZ (tests/bluetooth/bluez_sim) on a private system
#                            bus, with no devices; its test controls are org.bluez.Mock on /
#   --bluez-devices JSON     ... with these devices: [[address, name, paired, connected(, options)]]
#                            (implies --bluez; options: tests/bluetooth/bluez_sim/__main__.py)
#   --bluez-answer-delay S   the simulated BlueZ answers GetManagedObjects S seconds late
#                            (implies --bluez)
#   --bluez-adapters JSON    ... with these adapters: [[name, powered(, options)]] (default one, hci0, on;
#                            options: tests/bluetooth/bluez_sim/__main__.py)
#   --bluetooth-audio        the sound server's own Bluetooth support against the simulated BlueZ
#                            (needs --sound, implies --bluez): ready once every connected headset's
#                            audio is up and its card is listed
#   --sco-shim LIBRARY       preload this Bluetooth voice-socket shim into the sound server
#                            (PulseAudio needs it for a call profile)
#   --system-bus             a private "system" bus (DBUS_SYSTEM_BUS_ADDRESS)
#   --session-bus            a private session bus (DBUS_SESSION_BUS_ADDRESS)
#   --mock BUS:TEMPLATE:NAME[:PARAMS]
#                            python3-dbusmock with TEMPLATE (a stock name or a .py path) on
#                            BUS (system|session), ready once NAME is owned; PARAMS is JSON
#                            for -p. Implies the bus. May be given several times.
#   --xvfb                   an X server (DISPLAY)
#   --wm NAME                a window manager (openbox) on that X server (implies --xvfb)
#   --tray                   a tray host on that X server (implies --xvfb)
#   --wayland                weston (WAYLAND_DISPLAY) in a window on that X server, so xdotool's
#                            pointer and keys reach its seat (implies --xvfb)
#   --xfce                   XFCE 4.18's panel with its tray (XEmbed and, through its own
#                            StatusNotifierWatcher, D-Bus items) along the top of that X server,
#                            under xfwm4 (implies --xvfb and --session-bus)
#   --xfce-xembed            ... with org.kde.StatusNotifierWatcher held by a stand-in that hosts
#                            nothing, so the panel's tray speaks XEmbed only (implies --xfce)
#   --plasma                 KDE Plasma 5.27: plasmashell's default panel along the bottom of that
#                            X server, under kwin_x11, with kded's StatusNotifierWatcher (implies
#                            --xvfb and --session-bus); ready once the panel shows
#   --gnome                  GNOME Shell headless (1280x800, Wayland display calmport-gnome,
#                            unsafe mode for Eval and Screenshot) with the AppIndicator extension
#                            enabled, settings in a key file (GSETTINGS_BACKEND=keyfile); implies
#                            --system-bus and --session-bus
#   --gnome-no-extension     ... without the extension: no tray at all
#   --sway                   a headless sway desktop with waybar's StatusNotifierItem tray, both
#                            run as an unprivileged user (implies --session-bus); see start_sway
#
# HOME and the XDG folders point into a fresh folder, exported as CALMPORT_SANDBOX; the
# servers' logs stay there and are printed when the command fails.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
sandbox=$(mktemp -d "${TMPDIR:-/tmp}/calmport-sandbox.XXXXXX")
pids=()
sound="" sound_setup="" want_system=0 want_session=0 want_xvfb=0 want_tray=0 want_wayland=0 want_sway=0 wm=""
want_xfce=0 xfce_xembed=0 want_plasma=0 want_gnome=0 gnome_extension=1
want_bluez=0 bluez_devices='[]' bluez_adapters='[["hci0", true]]' bluez_answer_delay=0 bluetooth_audio=0 sco_shim=""
mocks=()

cleanup() {
  local pid
  for ((i=${#pids[@]}-1; i>=0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2>/dev/null
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  [ -n "${CALMPORT_KEEP_SANDBOX:-}" ] || rm -rf "$sandbox"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() { echo "run-with: $*" >&2; show_logs; exit 1; }
show_logs() {
  local log
  for log in "$sandbox"/logs/*.log; do
    [ -s "$log" ] || continue
    echo "---- $(basename "$log") (last lines)" >&2
    tail -n 30 "$log" >&2
  done
}
wait_for() { # seconds, command...
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

while [ $# -gt 0 ]; do
  case "$1" in
    --sound) sound=$2; shift 2 ;;
    --sound-setup) sound_setup=$2; shift 2 ;;
    --bluez) want_bluez=1; shift ;;
    --bluez-devices) want_bluez=1; bluez_devices=$2; shift 2 ;;
    --bluez-answer-delay) want_bluez=1; bluez_answer_delay=$2; shift 2 ;;
    --bluez-adapters) want_bluez=1; bluez_adapters=$2; shift 2 ;;
    --bluetooth-audio) want_bluez=1; bluetooth_audio=1; shift ;;
    --sco-shim) sco_shim=$(realpath "$2"); shift 2 ;;
    --system-bus) want_system=1; shift ;;
    --session-bus) want_session=1; shift ;;
    --mock) mocks+=("$2"); case "$2" in system:*) want_system=1 ;; session:*) want_session=1 ;; esac; shift 2 ;;
    --xvfb) want_xvfb=1; shift ;;
    --wm) wm=$2; want_xvfb=1; shift 2 ;;
    --tray) want_tray=1; want_xvfb=1; shift ;;
    --wayland) want_wayland=1; want_xvfb=1; shift ;;
    --sway) want_sway=1; want_session=1; shift ;;
    --plasma) want_plasma=1; want_xvfb=1; want_session=1; shift ;;
    --gnome) want_gnome=1; want_system=1; want_session=1; shift ;;
    --gnome-no-extension) want_gnome=1; gnome_extension=0; want_system=1; want_session=1; shift ;;
    --xfce) want_xfce=1; want_xvfb=1; want_session=1; shift ;;
    --xfce-xembed) want_xfce=1; xfce_xembed=1; want_xvfb=1; want_session=1; shift ;;
    --) shift; break ;;
    *) echo "run-with: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "run-with: no command given" >&2; exit 2; }
# A server of another Debian release runs inside that release's root, through in_root.
in_root=()
server=$sound
case "$sound" in
  trixie-pipewire)
    server=pipewire
    root=$("$source_dir/scripts/trixie-root.sh" runtime) || fail "no Debian 13 root for $sound"
    in_root=("$source_dir/scripts/in-root.sh" "$root" --bind "$sandbox" --bind "$source_dir")
    [ -n "$sco_shim" ] && in_root+=(--bind "$(dirname "$sco_shim")")
    in_root+=(--)
    ;;
esac
[ "$server" = pipewire ] && want_session=1
[ $want_bluez = 1 ] && want_system=1
[ $bluetooth_audio = 0 ] || [ -n "$sound" ] || { echo "run-with: --bluetooth-audio needs --sound" >&2; exit 2; }

mkdir -p "$sandbox"/{home,config,state,data,cache,logs} "$sandbox/runtime"
chmod 700 "$sandbox/runtime"
export CALMPORT_SANDBOX=$sandbox HOME=$sandbox/home XDG_CONFIG_HOME=$sandbox/config XDG_STATE_HOME=$sandbox/state \
       XDG_DATA_HOME=$sandbox/data XDG_CACHE_HOME=$sandbox/cache XDG_RUNTIME_DIR=$sandbox/runtime
unset DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY PULSE_SERVER

start_bus() { # kind
  local kind=$1 socket="$sandbox/$1_bus"
  cat > "$sandbox/$kind-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>$kind</type>
  <listen>unix:path=$socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --nofork --nosyslog --config-file="$sandbox/$kind-bus.conf" >"$sandbox/logs/$kind-bus.log" 2>&1 &
  pids+=($!)
  wait_for 20 test -S "$socket" || fail "the $kind bus did not start"
  if [ "$kind" = system ]; then export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$socket"; else export DBUS_SESSION_BUS_ADDRESS="unix:path=$socket"; fi
}

# A window manager announces itself on the root window.
wm_running() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

name_owned() { # bus name
  dbus-send --"$1" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:"$2" 2>/dev/null | grep -q 'boolean true'
}

# ---- sway: a tiling Wayland desktop with a StatusNotifierItem tray ------------------------
# sway refuses to run as root, so sway and waybar run as the user calmport-desktop (made here
# once). The command stays root and reaches them through their sockets. Exported:
#   WAYLAND_DISPLAY      sway's socket, as a full path
#   SWAYSOCK             its IPC socket (swaymsg -t get_tree)
#   CALMPORT_WAYBAR_STYLE  waybar's style sheet (the bar is #222222); rewrite it and send
#   CALMPORT_WAYBAR_PID    waybar SIGUSR2 to restyle the bar
#   CALMPORT_WAYBAR_START  a command that starts waybar (again), as it was started
desktop_user=calmport-desktop
# XFCE's panel, one bar 30 pixels high along the top: a separator that takes the room, then the
# tray. xfconfd serves the configuration from the sandbox; the private bus starts nothing itself.
start_xfce() {
  local channel="$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
  mkdir -p "$channel"
  cat > "$channel/xfce4-panel.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
XML
  /usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd >"$sandbox/logs/xfconfd.log" 2>&1 &
  pids+=($!)
  wait_for 20 dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner string:org.xfce.Xfconf \
    || fail "xfconfd did not start"
  if [ $xfce_xembed = 1 ]; then
    "$here/name-holder.py" org.kde.StatusNotifierWatcher >"$sandbox/logs/watcher-stand-in.log" 2>&1 &
    pids+=($!)
    wait_for 20 dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner \
      string:org.kde.StatusNotifierWatcher || fail "the stand-in did not take the watcher's name"
  fi
  xfwm4 --compositor=off >"$sandbox/logs/xfwm4.log" 2>&1 &
  pids+=($!)
  xfce4-panel >"$sandbox/logs/xfce4-panel.log" 2>&1 &
  pids+=($!)
  wait_for 60 "$here/tray-owner.py" || fail "xfce4-panel did not take the tray"
  export CALMPORT_XFCE_XEMBED=$xfce_xembed
}

# KDE Plasma on X11: kwin without compositing (Xvfb has no GPU), kded serving the tray's
# watcher, then the shell with its stock layout (a panel along the bottom with the system tray).
start_plasma() {
  export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
  # On the X server whatever platform the tests' own Qt is told to use.
  local kde=(env QT_QPA_PLATFORM=xcb)
  "${kde[@]}" KWIN_COMPOSE=N kwin_x11 >"$sandbox/logs/kwin.log" 2>&1 &
  pids+=($!)
  wait_for 60 wm_running || fail "kwin_x11 did not start managing windows"
  "${kde[@]}" kded5 >"$sandbox/logs/kded5.log" 2>&1 &
  pids+=($!)
  # kded takes its name before it serves /kded.
  wait_for 60 qdbus org.kde.kded5 /kded loadModule statusnotifierwatcher || fail "kded5 did not load the watcher"
  wait_for 20 name_owned session org.kde.StatusNotifierWatcher || fail "kded5's watcher did not take its name"
  # The shell refuses to load without the activity manager; the private bus starts nothing itself.
  "${kde[@]}" /usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd >"$sandbox/logs/kactivitymanagerd.log" 2>&1 &
  pids+=($!)
  wait_for 60 name_owned session org.kde.ActivityManager || fail "kactivitymanagerd did not start"
  "${kde[@]}" QT_QUICK_BACKEND=software plasmashell --no-respawn >"$sandbox/logs/plasmashell.log" 2>&1 &
  pids+=($!)
  wait_for 120 plasma_panel_shown || fail "plasmashell's panel did not show"
}
plasma_panel_shown() {
  local id
  for id in $(xdotool search --classname plasmashell); do
    xprop -id "$id" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_DOCK &&
      xwininfo -id "$id" | grep -q 'Map State: IsViewable' && return 0
  done
  return 1
}

# GNOME Shell 43 asks logind about seats (the private system bus answers that none is there)
# and reads its extensions from GSettings before it starts them.
start_gnome() {
  export GSETTINGS_BACKEND=keyfile XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
  # Watched from the start, so a desktop entry a test installs is seen.
  mkdir -p "$XDG_DATA_HOME/applications"
  # The shell hides an entry whose command it cannot find.
  [ -n "${CALMPORT_EXECUTABLE:-}" ] && export PATH="$(dirname "$CALMPORT_EXECUTABLE"):$PATH"
  local extensions="[]"
  [ $gnome_extension = 1 ] && extensions="['ubuntu-appindicators@ubuntu.com']"
  gsettings set org.gnome.shell enabled-extensions "$extensions" || fail "gsettings failed"
  gsettings set org.gnome.shell welcome-dialog-last-shown-version '999'
  gsettings set org.gnome.desktop.interface enable-animations false
  gnome-shell --headless --virtual-monitor 1280x800 --wayland-display calmport-gnome --unsafe-mode \
    >"$sandbox/logs/gnome-shell.log" 2>&1 &
  pids+=($!)
  wait_for 60 dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner \
    string:org.gnome.Shell.Screenshot || fail "gnome-shell did not start"
  if [ $gnome_extension = 1 ]; then
    wait_for 60 dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner \
      string:org.kde.StatusNotifierWatcher || fail "the AppIndicator extension did not start"
  fi
  export WAYLAND_DISPLAY=calmport-gnome CALMPORT_GNOME_EXTENSION=$gnome_extension
}

start_sway() {
  [ "$(id -u)" = 0 ] || fail "--sway needs root, to make the desktop's user and run as it"
  (
    flock 9
    id -u "$desktop_user" >/dev/null 2>&1 ||
      PATH="$PATH:/usr/sbin:/sbin" useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$desktop_user"
  ) 9>"${TMPDIR:-/tmp}/calmport-desktop-user.lock" || fail "could not make the user $desktop_user"
  local desktop="$sandbox/desktop" session_socket=${DBUS_SESSION_BUS_ADDRESS#unix:path=}
  mkdir -p "$desktop/runtime" "$desktop/home" "$desktop/config"
  chmod 700 "$desktop/runtime"
  # The desktop's programs read their folder and reach the session bus and the logs.
  chmod 755 "$sandbox" "$sandbox/logs"
  chmod 666 "$session_socket"
  chown -R "$desktop_user:" "$desktop"
  cat >"$desktop/config/sway" <<'CONF'
output HEADLESS-1 resolution 1280x800 position 0 0
default_border none
default_floating_border none
CONF
  cat >"$desktop/config/waybar.json" <<'CONF'
{ "layer": "top", "position": "top", "height": 30, "modules-left": [], "modules-right": ["tray"],
  "tray": { "icon-size": 22, "spacing": 8 } }
CONF
  printf '* { border: none; font-family: DejaVu Sans; }\nwindow#waybar { background: #222222; }\n' >"$desktop/config/waybar.css"
  chown "$desktop_user:" "$desktop/config/waybar.css"
  local as_user=(setpriv --reuid="$desktop_user" --regid="$desktop_user" --clear-groups
    env -i PATH=/usr/bin:/bin HOME="$desktop/home" XDG_RUNTIME_DIR="$desktop/runtime" XDG_CONFIG_HOME="$desktop/home"
    XDG_DATA_DIRS="$XDG_DATA_HOME:/usr/local/share:/usr/share" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS")
  "${as_user[@]}" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 sway -c "$desktop/config/sway" \
    >"$sandbox/logs/sway.log" 2>&1 &
  pids+=($!)
  wait_for 20 compgen -G "$desktop/runtime/sway-ipc.*.sock" || fail "sway did not start"
  export SWAYSOCK WAYLAND_DISPLAY
  SWAYSOCK=$(compgen -G "$desktop/runtime/sway-ipc.*.sock")
  WAYLAND_DISPLAY=$(compgen -G "$desktop/runtime/wayland-[0-9]" | head -n 1)
  # A test that stops the bar starts it again with this (and stops what it started).
  export CALMPORT_WAYBAR_START="$desktop/start-waybar"
  {
    echo '#!/usr/bin/env bash'
    printf 'exec %s' "$(printf '%q ' "${as_user[@]}" WAYLAND_DISPLAY="$WAYLAND_DISPLAY" waybar -c "$desktop/config/waybar.json" \
      -s "$desktop/config/waybar.css")"
    printf '>>%q 2>&1\n' "$sandbox/logs/waybar.log"
  } >"$CALMPORT_WAYBAR_START"
  chmod +x "$CALMPORT_WAYBAR_START"
  "$CALMPORT_WAYBAR_START" &
  pids+=($!)
  export CALMPORT_WAYBAR_PID=$! CALMPORT_WAYBAR_STYLE="$desktop/config/waybar.css"
  # The tray is there once waybar's watcher owns its name.
  wait_for 20 name_owned session org.kde.StatusNotifierWatcher || fail "waybar's tray did not start"
}

[ $want_system = 1 ] && start_bus system
# The simulated BlueZ (Python: slow to start) comes up while the rest starts; whatever uses
# it waits for it (bluez_up): a sound server that meets no BlueZ reports an error.
if [ $want_bluez = 1 ]; then
  "${in_root[@]}" /usr/bin/python3 -u "$here/../bluetooth/bluez_sim" --adapters "$bluez_adapters" --devices "$bluez_devices" --answer-delay "$bluez_answer_delay" >"$sandbox/logs/bluez.log" 2>&1 &
  pids+=($!)
fi
bluez_up() {
  [ $want_bluez = 1 ] || return 0
  wait_for 40 name_owned system org.bluez || fail "the simulated BlueZ did not start"
}
[ $want_session = 1 ] && start_bus session

for mock in "${mocks[@]}"; do
  IFS=: read -r bus template name params <<<"$mock"
  args=(--"$bus" --template "$template")
  [ -n "$params" ] && args+=(-p "$params")
  /usr/bin/python3 -m dbusmock "${args[@]}" >>"$sandbox/logs/mock-$(basename "$template" .py).log" 2>&1 &
  pids+=($!)
  wait_for 40 name_owned "$bus" "$name" || fail "mock $template did not take $name"
done

bluez_control() { # method [arguments...]
  dbus-send --system --print-reply --dest=org.bluez / "org.bluez.Mock.$1" "${@:2}"
}
# The addresses of the headsets whose audio the simulation brings up.
audio_devices() {
  bluez_control AudioDevices | sed -n 's/^ *string "\(.*\)"$/\1/p'
}
# Every connected headset's audio is up in the simulation, its card is listed and has a sink.
# The sink comes once the session manager has chosen the card's profile: a test that switched
# the profile before that would see its switch undone.
bluetooth_audio_ready() {
  local cards sinks address
  bluez_control AudioSettled | grep -q 'boolean true' || return 1
  cards=$(pactl list short cards) || return 1
  sinks=$(pactl list short sinks) || return 1
  for address in $(audio_devices); do
    grep -q "bluez_card\.${address//:/_}" <<<"$cards" || return 1
    grep -q "${address//:/_}" <<<"$sinks" || return 1
  done
}

card_gone() { # address
  ! pactl list short cards | grep -q "bluez_card\.${1//:/_}"
}

if [ -n "$sound" ]; then
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
  preload=()
  [ -n "$sco_shim" ] && preload=(env LD_PRELOAD="$sco_shim")
  case "$server" in
    pulse)
      mkdir -p "$sandbox/pulse-state" "$XDG_RUNTIME_DIR/pulse"
      printf 'load-module module-native-protocol-unix auth-anonymous=1 socket=%s\n' "$XDG_RUNTIME_DIR/pulse/native" > "$sandbox/default.pa"
      if [ $bluetooth_audio = 1 ]; then
        printf '%s\n' 'load-module module-bluetooth-policy' 'load-module module-bluetooth-discover headset=native' >> "$sandbox/default.pa"
      fi
      bluez_up
      # Its Bluetooth codecs start GStreamer, whose plugin scan takes seconds without a cache:
      # keep that one cache of the system's plugins across sandboxes.
      GST_REGISTRY="${TMPDIR:-/tmp}/calmport-gstreamer-registry-$(id -u).bin" \
      PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse" PULSE_STATE_PATH="$sandbox/pulse-state" \
        "${preload[@]}" pulseaudio -n -F "$sandbox/default.pa" --daemonize=no --exit-idle-time=-1 --realtime=no \
          --high-priority=no --log-target=file:"$sandbox/logs/pulseaudio.log" --log-level=notice &
      pids+=($!)
      ;;
    pipewire)
      if [ $bluetooth_audio = 1 ]; then
        # No logind seat in the sandbox: the Bluetooth monitor would wait for one forever.
        # WirePlumber 0.4 takes a Lua override, 0.5 an SPA-JSON fragment; each ignores the other.
        mkdir -p "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d" "$XDG_CONFIG_HOME/wireplumber/wireplumber.conf.d"
        echo 'bluez_monitor.properties["with-logind"] = false' > "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d/50-calmport-sandbox.lua"
        cat > "$XDG_CONFIG_HOME/wireplumber/wireplumber.conf.d/50-calmport-sandbox.conf" <<'CONF'
wireplumber.profiles = {
  main = {
    monitor.bluez.seat-monitoring = disabled
    support.logind = disabled
  }
}
CONF
      fi
      "${in_root[@]}" pipewire >"$sandbox/logs/pipewire.log" 2>&1 & pids+=($!)
      wait_for 20 test -S "$XDG_RUNTIME_DIR/pipewire-0" || fail "pipewire did not start"
      bluez_up
      "${in_root[@]}" "${preload[@]}" wireplumber >"$sandbox/logs/wireplumber.log" 2>&1 & pids+=($!)
      "${in_root[@]}" pipewire-pulse >"$sandbox/logs/pipewire-pulse.log" 2>&1 & pids+=($!)
      ;;
    *) fail "unknown sound server $sound" ;;
  esac
  wait_for 40 pactl info || fail "the $sound sound server does not answer"
  if [ $bluetooth_audio = 1 ]; then
    if ! wait_for 30 bluetooth_audio_ready; then
      # PipeWire 1.4 now and then lists a headset's card without a profile and never fills it
      # in (seen on a busy machine): the headsets go and come back once, as if switched off and on.
      echo "run-with: no sink for the connected headsets after 30 s; they reconnect once" >&2
      for address in $(audio_devices); do
        bluez_control SetDeviceConnected "string:$address" boolean:false >/dev/null
        wait_for 10 card_gone "$address"
        bluez_control SetDeviceConnected "string:$address" boolean:true >/dev/null
      done
      wait_for 60 bluetooth_audio_ready ||
        fail "the connected headsets' cards did not appear; the server has: $(pactl list cards 2>/dev/null | grep -E 'Name:|Active Profile:' | tr -s '\t\n' '  ')"
    fi
  fi
  if [ -n "$sound_setup" ]; then
    bash "$sound_setup" >"$sandbox/logs/sound-setup.log" 2>&1 || fail "sound setup $sound_setup failed"
  fi
  if [ "$server" = pulse ] && grep -q '^E:' "$sandbox/logs/pulseaudio.log"; then
    fail "pulseaudio reported errors"
  fi
fi

bluez_up

if [ $want_xvfb = 1 ]; then
  exec 5<> <(:)
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp -noreset >"$sandbox/logs/xvfb.log" 2>&1 &
  pids+=($!)
  # One read for the whole line: a read that times out keeps the digits it got, and the next
  # one would see only the newline. Generous, since several servers may start at once.
  display=""
  read -r -t 30 display <&5
  [ -n "$display" ] || fail "Xvfb did not start"
  export DISPLAY=":$display"
  wait_for 20 xdpyinfo || fail "Xvfb does not answer"
  if [ -n "$wm" ]; then
    "$wm" >"$sandbox/logs/wm.log" 2>&1 &
    pids+=($!)
    wait_for 60 wm_running || fail "$wm did not start managing windows"
  fi
  if [ $want_tray = 1 ]; then
    trayer --edge top --align right --widthtype pixel --width 200 --height 32 --SetDockType true >"$sandbox/logs/trayer.log" 2>&1 &
    pids+=($!)
    wait_for 20 "$here/tray-owner.py" || fail "trayer did not take the tray"
  fi
  if [ $want_wayland = 1 ]; then
    weston --backend=x11-backend.so --use-pixman --width=1280 --height=800 --socket=calmport-wayland --idle-time=0 \
      >"$sandbox/logs/weston.log" 2>&1 &
    pids+=($!)
    wait_for 60 test -S "$XDG_RUNTIME_DIR/calmport-wayland" || fail "weston did not start"
    export WAYLAND_DISPLAY=calmport-wayland
  fi
fi

[ $want_sway = 1 ] && start_sway
[ $want_xfce = 1 ] && start_xfce
[ $want_plasma = 1 ] && start_plasma
[ $want_gnome = 1 ] && start_gnome

# In the background, so that a signal sent to this script is handled at once: bash runs a
# trap only once its foreground command has ended. The cleanup stops it first.
"$@" &
pids+=($!)
wait $!
status=$?
[ $status -eq 0 ] || show_logs
exit $status
