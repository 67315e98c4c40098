# shellcheck shell=bash
# The steps of the test command as tasks that run side by side (sourced by
# scripts/test.sh after scripts/lib.sh).
#
# A task is a command with the step's name, the tasks it runs after, and the
# number of slots it takes: at most KRV_JOBS slots are taken at once, and a
# task gets its slot count as KRV_STEP_JOBS (a build's ninja -j). Tasks of
# one --excl group never run at the same time. Among the tasks ready to
# start, the one with the longest chain ahead of it (its own expected wall
# time, --expect, plus the longest chain of the tasks that run after it)
# starts first, so the builds that the long steps wait for come first. Each task
# runs in a subshell in a process group of its own, its output going to
# build/logs/steps/ID.log, which is printed whole under the step's name and
# wall time when the task ends. The command counts its checks in passed,
# failed and status as a sourced step always did; the counts come back
# through build/logs/steps/ID.result and add up in the run's totals. A task
# whose command fails, or that counts a failure, ends with "FAILED: NAME".
#
# A task marked --wine runs in a Wine prefix of its own (build/wine/ID), a
# copy of the base prefix that the task wine-prefix makes, with a wineserver
# of its own: a task that restarts its server, changes the registry or
# writes the client's data folder in its prefix disturbs no other.

TASK_DIR="$KRV_BUILD/logs/steps"
TASK_ORDER=()
declare -A TASK_TITLE=() TASK_SLOTS=() TASK_AFTER=() TASK_WINE=() TASK_CMD=() TASK_EXCL=()
declare -A TASK_EXPECT=() TASK_CHAIN=()
declare -A TASK_STATE=() TASK_PID=() TASK_BY_PID=() TASK_START=() TASK_END=()
TASK_T0=$SECONDS
TASK_FAILED=()
TASK_USED=0     # slots taken
TASK_RUNNING=0  # tasks running

# A build's share of the slots: two builds side by side, each with half.
task_build_share() { echo $((KRV_JOBS / 2)); }

# task ID NAME [--slots N|build] [--after "ID..."] [--expect SECONDS]
#      [--excl GROUP] [--wine] -- COMMAND [ARGS...]
# --expect is the step's rough wall time (as on two cores), only for the order.
task() {
  local id="$1" title="$2" slots=1 after="" wine=0 expect=10 excl=""
  shift 2
  while [ $# -gt 0 ]; do
    case "$1" in
      --slots) slots="$2"; shift 2 ;;
      --after) after="$2"; shift 2 ;;
      --expect) expect="$2"; shift 2 ;;
      --excl) excl="$2"; shift 2 ;;
      --wine) wine=1; shift ;;
      --) shift; break ;;
      *) break ;;
    esac
  done
  [ "$slots" = build ] && slots=$(task_build_share)
  [ "$slots" -le "$KRV_JOBS" ] || slots=$KRV_JOBS
  [ "$slots" -ge 1 ] || slots=1
  TASK_ORDER+=("$id")
  TASK_TITLE[$id]=$title
  TASK_SLOTS[$id]=$slots
  TASK_AFTER[$id]=$after
  TASK_WINE[$id]=$wine
  TASK_EXPECT[$id]=$expect
  TASK_EXCL[$id]=$excl
  TASK_CMD[$id]=$(printf '%q ' "$@")
  TASK_STATE[$id]=waiting
}

# Inside a task: whether the task ID ended well (its command succeeded and
# counted no failure). A step that needs what a build made asks this.
task_ok() {
  local p f s rc
  [ -f "$TASK_DIR/$1.result" ] || return 1
  read -r p f s rc <"$TASK_DIR/$1.result" || return 1
  [ "$rc" = 0 ] && [ "$f" = 0 ] && [ "$s" = 0 ]
}

# The base Wine prefix, made once per build folder and never run in: each
# --wine task copies it. Made under a temporary name and renamed when its
# first start is over, so that a run broken off midway leaves none behind.
KRV_WINE_BASE="$KRV_BUILD/wineprefix"
task_wine_base() {
  [ -f "$KRV_WINE_BASE/.krv-ready" ] && return 0
  rm -rf "$KRV_WINE_BASE" "$KRV_WINE_BASE.new"
  KRV_WINEPREFIX="$KRV_WINE_BASE.new" krv_wine_start
  krv_wine_stop
  unset WINEPREFIX
  [ -f "$KRV_WINE_BASE.new/system.reg" ] || { echo "Wine made no prefix"; return 1; }
  : >"$KRV_WINE_BASE.new/.krv-ready"
  mv "$KRV_WINE_BASE.new" "$KRV_WINE_BASE"
}

# A task's own prefix: hard links to the base's programs and libraries,
# which nothing writes, and copies of its own of the registry and the
# configuration files, which Wine rewrites (the programs under test write
# only files of their own).
task_wine_own() {
  local own="$KRV_BUILD/wine/$1" f
  [ -f "$KRV_WINE_BASE/.krv-ready" ] || { echo "no base Wine prefix"; return 1; }
  rm -rf "$own"; mkdir -p "$KRV_BUILD/wine"
  cp -al "$KRV_WINE_BASE" "$own" || return 1
  while IFS= read -r -d '' f; do
    cp --remove-destination "$KRV_WINE_BASE/${f#"$own"/}" "$f" || return 1
  done < <(find "$own" -type f \( -name '*.reg' -o -name '*.ini' -o -name '*.inf' -o -name '*.pnf' \) -print0)
  rm -f "$own/.krv-ready"
  export KRV_WINEPREFIX="$own"
  krv_wine_start
}

# The body of a task, in its subshell.
task_body() {
  local id="$1" rc
  passed=0 failed=0 status=0
  export KRV_STEP_JOBS="${TASK_SLOTS[$id]}"
  if [ "${TASK_WINE[$id]}" = 1 ]; then
    if ! task_wine_own "$id"; then
      echo "$passed $failed $status 1" >"$TASK_DIR/$id.result"
      return
    fi
    trap krv_wine_stop EXIT
  fi
  eval "${TASK_CMD[$id]}"
  rc=$?
  echo "$passed $failed $status $rc" >"$TASK_DIR/$id.result"
}

task_ready() {
  local dep other
  for dep in ${TASK_AFTER[$1]}; do
    [ "${TASK_STATE[$dep]:-}" = ended ] || return 1
  done
  [ -n "${TASK_EXCL[$1]}" ] || return 0
  for other in "${TASK_ORDER[@]}"; do
    [ "${TASK_STATE[$other]}" = running ] && [ "${TASK_EXCL[$other]}" = "${TASK_EXCL[$1]}" ] && return 1
  done
  return 0
}

# The longest chain of expected wall times from the start of a task to the
# end of the last task that runs after it. The tasks of an --excl group run
# one after the other, so each carries the others' times in its chain.
task_chain() {
  local id="$1" other longest=0 group=0
  [ -n "${TASK_CHAIN[$id]:-}" ] && return
  for other in "${TASK_ORDER[@]}"; do
    if [ -n "${TASK_EXCL[$id]}" ] && [ "$other" != "$id" ] &&
      [ "${TASK_EXCL[$other]}" = "${TASK_EXCL[$id]}" ]; then
      group=$((group + TASK_EXPECT[$other]))
    fi
    [[ " ${TASK_AFTER[$other]} " == *" $id "* ]] || continue
    task_chain "$other"
    [ "${TASK_CHAIN[$other]}" -gt "$longest" ] && longest=${TASK_CHAIN[$other]}
  done
  TASK_CHAIN[$id]=$((TASK_EXPECT[$id] + group + longest))
}

# The tasks by their chains, longest first (registration order among equals).
task_by_chain() {
  local id i=0
  for id in "${TASK_ORDER[@]}"; do
    task_chain "$id"
    printf '%d %d %s\n' "${TASK_CHAIN[$id]}" $((i++)) "$id"
  done | sort -k1,1nr -k2,2n | cut -d' ' -f3
}

task_start() {
  local id="$1"
  mkdir -p "$TASK_DIR"
  rm -f "$TASK_DIR/$id.result"
  set -m  # a process group of its own, which task_stop_all can end whole
  (task_body "$id") </dev/null >"$TASK_DIR/$id.log" 2>&1 &
  set +m
  TASK_PID[$id]=$!
  TASK_BY_PID[$!]=$id
  TASK_STATE[$id]=running
  TASK_START[$id]=$((SECONDS - TASK_T0))
  TASK_USED=$((TASK_USED + TASK_SLOTS[$id]))
  TASK_RUNNING=$((TASK_RUNNING + 1))
}

task_clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

# Prints the task's output whole and adds its counts to the run's.
task_finish() {
  local id="$1" p=0 f=0 s=1 rc=1 title="${TASK_TITLE[$1]}"
  TASK_STATE[$id]=ended
  TASK_END[$id]=$((SECONDS - TASK_T0))
  TASK_USED=$((TASK_USED - TASK_SLOTS[$id]))
  TASK_RUNNING=$((TASK_RUNNING - 1))
  [ -f "$TASK_DIR/$id.result" ] && read -r p f s rc <"$TASK_DIR/$id.result"
  echo "==> $title ($((TASK_END[$id] - TASK_START[$id])) s, $(task_clock "${TASK_START[$id]}") to $(task_clock "${TASK_END[$id]}"))"
  cat "$TASK_DIR/$id.log"
  passed=$((passed + p))
  failed=$((failed + f))
  if [ "$rc" != 0 ] || [ "$f" != 0 ] || [ "$s" != 0 ]; then
    [ -f "$TASK_DIR/$id.result" ] || echo "(the step ended without its counts)"
    echo "FAILED: $title"
    TASK_FAILED+=("$id")
    status=1
  fi
}

# Ends every running task with its processes, and every task's wineserver.
task_stop_all() {
  local id
  for id in "${TASK_ORDER[@]}"; do
    [ "${TASK_STATE[$id]}" = running ] || continue
    kill -TERM -- "-${TASK_PID[$id]}" 2>/dev/null
    if [ "${TASK_WINE[$id]}" = 1 ] && [ -d "$KRV_BUILD/wine/$id" ]; then
      WINEPREFIX="$KRV_BUILD/wine/$id" wineserver -k >/dev/null 2>&1
    fi
  done
}

# Waits for a task started ahead of the others (task_start) and prints it.
task_wait() {
  wait "${TASK_PID[$1]}"
  task_finish "$1"
}

# Runs every task, each once what it runs after has ended, the longest
# chain first among those ready, as long as slots are free.
task_run_all() {
  local id pid dep order=()
  for id in "${TASK_ORDER[@]}"; do
    for dep in ${TASK_AFTER[$id]}; do
      [ -n "${TASK_TITLE[$dep]:-}" ] || { echo "task $id runs after $dep, which is no task"; return 1; }
    done
  done
  mapfile -t order < <(task_by_chain)
  trap 'task_stop_all; exit 130' INT TERM
  while :; do
    for id in "${order[@]}"; do
      [ "${TASK_STATE[$id]}" = waiting ] || continue
      task_ready "$id" || continue
      [ $((TASK_USED + TASK_SLOTS[$id])) -le "$KRV_JOBS" ] || continue
      task_start "$id"
    done
    [ "$TASK_RUNNING" -gt 0 ] || break
    pid=""
    wait -n -p pid
    [ -n "${TASK_BY_PID[$pid]:-}" ] || continue
    task_finish "${TASK_BY_PID[$pid]}"
  done
  trap - INT TERM
  for id in "${TASK_ORDER[@]}"; do
    if [ "${TASK_STATE[$id]}" = waiting ]; then
      echo "FAILED: ${TASK_TITLE[$id]} (never started: it runs after ${TASK_AFTER[$id]})"
      TASK_FAILED+=("$id")
      status=1
    fi
  done
}

# The wall time of every step, in the order they started, and of the run.
task_summary() {
  local id mark started=()
  echo "step times (wall, KRV_JOBS=$KRV_JOBS):"
  for id in "${TASK_ORDER[@]}"; do
    [ -n "${TASK_END[$id]:-}" ] && started+=("${TASK_START[$id]} $id")
  done
  for id in $(printf '%s\n' "${started[@]}" | sort -n -s -k1,1 | cut -d' ' -f2); do
    mark=""
    [[ " ${TASK_FAILED[*]} " == *" $id "* ]] && mark="  FAILED"
    printf '  %5d s  %s to %s  %s%s\n' $((TASK_END[$id] - TASK_START[$id])) \
      "$(task_clock "${TASK_START[$id]}")" "$(task_clock "${TASK_END[$id]}")" "${TASK_TITLE[$id]}" "$mark"
  done
}
