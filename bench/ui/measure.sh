#!/usr/bin/env bash
# The measuring half of tray_bench.sh, run inside the sandbox: measure.sh FLOOR CALMPORT
set -euo pipefail
floor=$1 calmport=$2
starts=${STARTS:-11} idle=${IDLE_SECONDS:-60}
export QT_QPA_PLATFORM=xcb
ticks=$(getconf CLK_TCK)

now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN {print a - b}'; }

# Whether a window of this X class sits inside the tray host's window (embedded).
embedded() { # class
  xwininfo -root -tree 2>/dev/null | grep -Eq "^ {8,}0x[0-9a-f]+ \"[^\"]*\": \(\"$1\" \"[^\"]*\"\)"
}

# Starts the program, waits until its icon is embedded; prints "PID SECONDS".
start() { # program class
  local t0 pid
  t0=$(now)
  "$1" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 2000); do
    embedded "$2" && { echo "$pid $(since "$t0")"; return 0; }
    kill -0 "$pid" 2>/dev/null || { echo "measure: $1 ended before its icon showed" >&2; return 1; }
    sleep 0.005
  done
  echo "measure: no tray icon for $1" >&2
  return 1
}

stop() { kill "$1" 2>/dev/null; wait "$1" 2>/dev/null || true; }
gone() { for _ in $(seq 200); do embedded "$1" || return 0; sleep 0.01; done; }

median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

# Context switches per thread ("TID COUNT" lines), and CPU ticks of the whole process.
switches() {
  local task
  for task in /proc/"$1"/task/*; do
    awk -v tid="${task##*/}" '/ctxt_switches/ {s += $2} END {print tid, s + 0}' "$task/status" 2>/dev/null
  done
}
# Switches between two snapshots, over the threads alive at the end (a thread that ended in
# between takes its count with it).
switched() { awk 'NR == FNR {before[$1] = $2; next} {s += $2 - before[$1]} END {print s + 0}' <(echo "$1") <(echo "$2"); }
cputicks() { awk '{print $14 + $15}' /proc/"$1"/stat; }
rollup() { awk -v k="$2:" '$1 == k {print $2}' /proc/"$1"/smaps_rollup; }

# A first start of each: warms the caches, and lets Calmport pass its first-launch window.
for pair in "$floor tray_floor" "$calmport calmport"; do
  set -- $pair
  read -r pid _ < <(start "$1" "$2")
  sleep 1
  stop "$pid"; gone "$2"
done

# Starts alternate between the two programs, so a change of load on the machine weighs on both.
declare -A times
for _ in $(seq "$starts"); do
  for pair in "$floor tray_floor" "$calmport calmport"; do
    set -- $pair
    read -r pid seconds < <(start "$1" "$2")
    times[$2]+="$seconds "
    stop "$pid"; gone "$2"
  done
done
declare -A startup
for class in tray_floor calmport; do startup[$class]=$(printf '%s\n' ${times[$class]} | median); done

# One more start of each for memory and idling, measured over the same minute.
declare -A pid pss anon
for pair in "$floor tray_floor" "$calmport calmport"; do
  set -- $pair
  t0=$(now)
  read -r pid[$2] _ < <(start "$1" "$2")
  sleep "$(awk -v e="$(since "$t0")" 'BEGIN {print (e < 5) ? 5 - e : 0}')"
  pss[$2]=$(rollup "${pid[$2]}" Pss)
  anon[$2]=$(rollup "${pid[$2]}" Pss_Anon)
done
declare -A cs0 cpu0
for class in tray_floor calmport; do cs0[$class]=$(switches "${pid[$class]}"); cpu0[$class]=$(cputicks "${pid[$class]}"); done
sleep "$idle"
printf '%-10s %14s %10s %14s %20s %18s\n' program "start-up (s)" "Pss (kB)" "Pss_Anon (kB)" "switches/${idle}s" "CPU ms/${idle}s"
for class in tray_floor calmport; do
  cs=$(switched "${cs0[$class]}" "$(switches "${pid[$class]}")")
  cpu=$(( ($(cputicks "${pid[$class]}") - cpu0[$class]) * 1000 / ticks ))
  printf '%-10s %14.3f %10s %14s %20s %18s\n' "$class" "${startup[$class]}" "${pss[$class]}" "${anon[$class]}" "$cs" "$cpu"
done
awk -v c="${startup[calmport]}" -v f="${startup[tray_floor]}" -v ca="${anon[calmport]}" -v fa="${anon[tray_floor]}" \
  'BEGIN {printf "ratios     start-up %.2fx (goal <= 1.3x), Pss_Anon %.2fx (goal <= 2x)\n", c / f, ca / fa}'
for class in tray_floor calmport; do stop "${pid[$class]}"; done
