# shellcheck shell=bash
# Timing helpers shared by the benchmark scripts (sourced, not run). They
# write /usr/bin/time's report to $DATA/time.txt.

# run_timed command...: sets T_WALL and T_CPU (user + system, ms) and RSS
# (peak resident set, KiB, from /usr/bin/time -v). The command's standard
# output goes to the file RUN_OUT names, when set.
run_timed() {
  local tf="$DATA/time.txt" out TIMEFORMAT='%3R %3U %3S'
  out=$({ time /usr/bin/time -v -o "$tf" "$@" >"${RUN_OUT:-/dev/null}" 2>&1; } 2>&1)
  read -r real user sys <<<"$out"
  T_WALL=$(awk -v r="$real" 'BEGIN { printf "%d", r * 1000 }')
  T_CPU=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%d", (u + s) * 1000 }')
  RSS=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$tf")
}

# One tool's best figures over the runs: wall, cpu, rss (max); walls keeps
# every wall time for median_wall.
declare -A best walls

keep_best() {
  local tool="$1"
  local w="${best[$tool.wall]:-0}" c="${best[$tool.cpu]:-0}" m="${best[$tool.rss]:-0}"
  ((w == 0 || T_WALL < w)) && best[$tool.wall]=$T_WALL
  ((c == 0 || T_CPU < c)) && best[$tool.cpu]=$T_CPU
  ((RSS > m)) && best[$tool.rss]=$RSS
  walls[$tool]="${walls[$tool]:-} $T_WALL"
  return 0
}

# median_wall tool: the median of its wall times (ms); steadier than the
# best on a shared machine, where one lucky run sets the best.
median_wall() {
  tr ' ' '\n' <<<"${walls[$1]}" | sed '/^$/d' | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
