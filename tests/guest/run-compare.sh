#!/usr/bin/env bash
# Runs guest programs and checks what they print and how they end.
#
#   run-compare.sh check [--stdout FILE] [--status N] -- COMMAND [ARGS...]
#       runs COMMAND; its stdout must equal FILE (when given) and its exit
#       status must be N (default 0).
#   run-compare.sh compare --reference "CMD..." --subject "CMD..." -- GUEST [ARGS...]
#       runs "CMD GUEST ARGS" for both commands; stdout and exit status
#       must be the same.
#
# A program killed by signal S counts as status 128+S, as a shell reports
# it.  Core dumps are disabled; each run is bounded so a runaway guest
# cannot hang the test suite.
set -u

limit=${GUEST_RUN_LIMIT:-300}
ulimit -c 0

die() { echo "run-compare: $*" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/guest-run.XXXXXX") || die "no temporary folder"
trap 'rm -rf "$tmp"' EXIT

# run OUTFILE ERRFILE COMMAND... ; sets $status
run() {
  local out=$1 err=$2
  shift 2
  timeout --kill-after=5 "$limit" "$@" >"$out" 2>"$err" </dev/null
  status=$?
  if [ "$status" -eq 124 ]; then
    echo "run-compare: '$*' did not finish within ${limit}s" >&2
  fi
}

show_diff() {
  diff -u --label "$1" --label "$2" "$3" "$4" | head -n 60 >&2
}

mode=${1:-}
[ -n "$mode" ] || die "usage: run-compare.sh check|compare ..."
shift

case $mode in
check)
  want_out="" want_status=0
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    case $1 in
      --stdout) want_out=$2; shift 2 ;;
      --status) want_status=$2; shift 2 ;;
      *) die "unknown option $1" ;;
    esac
  done
  [ "${1:-}" = "--" ] || die "missing -- before the command"
  shift
  [ $# -gt 0 ] || die "no command"
  run "$tmp/out" "$tmp/err" "$@"
  ok=1
  if [ -n "$want_out" ] && ! cmp -s "$want_out" "$tmp/out"; then
    echo "stdout differs from $want_out:" >&2
    show_diff expected actual "$want_out" "$tmp/out"
    ok=0
  fi
  if [ "$status" -ne "$want_status" ]; then
    echo "exit status $status, expected $want_status" >&2
    ok=0
  fi
  if [ "$ok" -eq 0 ]; then
    echo "--- stderr of '$*':" >&2
    head -n 40 "$tmp/err" >&2
    exit 1
  fi
  echo "ok: status $status, $(wc -l <"$tmp/out") lines of output"
  ;;
compare)
  reference="" subject=""
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    case $1 in
      --reference) reference=$2; shift 2 ;;
      --subject) subject=$2; shift 2 ;;
      *) die "unknown option $1" ;;
    esac
  done
  [ "${1:-}" = "--" ] || die "missing -- before the guest"
  shift
  [ -n "$reference" ] && [ -n "$subject" ] && [ $# -gt 0 ] || die "need --reference, --subject and a guest"
  read -r -a ref_cmd <<<"$reference"
  read -r -a sub_cmd <<<"$subject"
  run "$tmp/ref.out" "$tmp/ref.err" "${ref_cmd[@]}" "$@"
  ref_status=$status
  run "$tmp/sub.out" "$tmp/sub.err" "${sub_cmd[@]}" "$@"
  sub_status=$status
  ok=1
  if ! cmp -s "$tmp/ref.out" "$tmp/sub.out"; then
    echo "stdout differs:" >&2
    show_diff "$reference" "$subject" "$tmp/ref.out" "$tmp/sub.out"
    ok=0
  fi
  if [ "$ref_status" -ne "$sub_status" ]; then
    echo "exit status: $ref_status under '$reference', $sub_status under '$subject'" >&2
    ok=0
  fi
  if [ "$ok" -eq 0 ]; then
    echo "--- stderr under '$subject':" >&2
    head -n 40 "$tmp/sub.err" >&2
    exit 1
  fi
  echo "ok: both end with status $ref_status and print the same $(wc -l <"$tmp/ref.out") lines"
  ;;
*)
  die "unknown mode $mode"
  ;;
esac
