#!/usr/bin/env bash
# Links one command line with qel-ld and with ld.lld-19 and runs what
# both made: the ld.lld-19 output under QEMU is the reference; the qel-ld
# output must print the same standard output and end with the same status
# under QEMU and under the simulator.
#
#   link-compare.sh --qel-ld PATH --sim PATH [--qemu PATH]
#                   [--qel-only "ARGS"] [--qel-last "ARGS"] [--lld-only "ARGS"]
#                   [--keep DIR] [--reserve SIZE] [--sim-args "ARGS"] [--no-sim]
#                   [--no-qemu] [--disasm PATH]
#                   -- LINK-ARGUMENTS...
#
# --qel-only and --lld-only put words before the common ones for one
# linker only (a guest linked with a script for ld.lld-19 gets qel-ld's
# section placement and the runtime's start-up object first instead);
# --qel-last puts words after the common ones for qel-ld (the runtime's
# last object);
# --reserve gives QEMU SIZE bytes of guest address space (default
# 0x8000000; "none" leaves QEMU's own choice, which 32-bit ARM guests
# opening the semihosting console need) and --sim-args puts words before the simulator's program
# (memory regions for a program placed high); --no-sim runs QEMU only
# (the simulator's memory ends at 4 GiB); --no-qemu runs the simulator
# only, the ld.lld-19 output under it being the reference (a program that
# needs the simulator's devices, given by --sim-args);
# --disasm runs the tool at PATH (link-disasm-compare) over both outputs, which
# must disassemble alike function by function once normalised;
# --keep leaves both outputs in DIR.  QEL_LD_SUBJECT, when set, replaces
# qel-ld and takes ld.lld-19's own words (the harness checks itself with
# ld.lld-19 on both sides).
set -u
ulimit -c 0
limit=${GUEST_RUN_LIMIT:-300}

die() { echo "link-compare: $*" >&2; exit 2; }

qel_ld="" sim="" qemu=qemu-aarch64 lld=ld.lld-19 qel_only="" qel_last="" lld_only="" keep=""
reserve=0x8000000 sim_args="" subjects="qemu sim" reference=qemu disasm=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  case $1 in
    --qel-ld) qel_ld=$2; shift 2 ;;
    --sim) sim=$2; shift 2 ;;
    --qemu) qemu=$2; shift 2 ;;
    --qel-only) qel_only=$2; shift 2 ;;
    --qel-last) qel_last=$2; shift 2 ;;
    --lld-only) lld_only=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --reserve) reserve=$2; shift 2 ;;
    --sim-args) sim_args=$2; shift 2 ;;
    --no-sim) subjects=qemu; shift ;;
    --no-qemu) subjects=sim reference=sim; shift ;;
    --disasm) disasm=$2; shift 2 ;;
    *) die "unknown option $1" ;;
  esac
done
[ "${1:-}" = "--" ] || die "missing -- before the link arguments"
shift
[ -n "$qel_ld" ] && [ -n "$sim" ] || die "need --qel-ld and --sim"
if [ -n "${QEL_LD_SUBJECT:-}" ]; then
  qel_ld=$QEL_LD_SUBJECT
  qel_only=$lld_only
  qel_last=""
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/link-compare.XXXXXX") || die "no temporary folder"
trap 'rm -rf "$tmp"' EXIT
out=${keep:-$tmp}
mkdir -p "$out"

read -r -a qel_extra <<<"$qel_only"
read -r -a lld_extra <<<"$lld_only"
read -r -a qel_after <<<"$qel_last"
read -r -a sim_extra <<<"$sim_args"
qemu_reserve=(-R "$reserve")
[ "$reserve" = none ] && qemu_reserve=()

if ! "$lld" "${lld_extra[@]}" "$@" -o "$out/lld.elf" 2>"$tmp/lld.err"; then
  echo "ld.lld-19 failed:" >&2; head -n 20 "$tmp/lld.err" >&2; exit 1
fi
if ! "$qel_ld" "${qel_extra[@]}" "$@" "${qel_after[@]}" -o "$out/qel.elf" 2>"$tmp/qel.err"; then
  echo "qel-ld failed:" >&2; head -n 20 "$tmp/qel.err" >&2; exit 1
fi

# run NAME COMMAND... ; sets $status, output in $tmp/NAME.out
run() {
  local name=$1
  shift
  timeout --kill-after=5 "$limit" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" </dev/null
  status=$?
}

if [ $reference = qemu ]; then
  run reference "$qemu" "${qemu_reserve[@]}" "$out/lld.elf"
else
  run reference "$sim" "${sim_extra[@]}" "$out/lld.elf"
fi
want=$status
ok=1
for subject in $subjects; do
  if [ $subject = qemu ]; then
    run $subject "$qemu" "${qemu_reserve[@]}" "$out/qel.elf"
  else
    run $subject "$sim" "${sim_extra[@]}" "$out/qel.elf"
  fi
  if ! cmp -s "$tmp/reference.out" "$tmp/$subject.out"; then
    echo "stdout of the qel-ld output under $subject differs:" >&2
    diff -u --label "ld.lld-19/$reference" --label "qel-ld/$subject" \
      "$tmp/reference.out" "$tmp/$subject.out" | head -n 40 >&2
    ok=0
  fi
  if [ "$status" -ne "$want" ]; then
    echo "exit status $status of the qel-ld output under $subject, $want for ld.lld-19's" >&2
    head -n 10 "$tmp/$subject.err" >&2
    ok=0
  fi
done
if [ -n "$disasm" ]; then
  "$disasm" "$out/qel.elf" "$out/lld.elf" >"$tmp/disasm.out" 2>&1
  disasm_status=$?
  if [ $disasm_status -ne 0 ]; then
    echo "the disassembly of the qel-ld output differs:" >&2
    head -n 60 "$tmp/disasm.out" >&2
    ok=0
  fi
  tail -n 1 "$tmp/disasm.out"
fi
[ $ok -eq 1 ] || exit 1
echo "ok: status $want, $(wc -l <"$tmp/reference.out") lines, alike"
