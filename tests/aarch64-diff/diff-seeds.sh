#!/usr/bin/env bash
# Runs random integer programs under QEMU and under the simulator by hand,
# one program per seed, and reports the seeds whose outputs differ.
#
#   diff-seeds.sh BUILD_DIR [--count N] [--length N] [--keep DIR]
#                 [--sim-args "ARGS"] SEED...
#
# --sim-args passes options to the simulator (a trace option, say, to run
# the traced executors).  BUILD_DIR is a configured and built tree (aarch64-sim, the guest runtime
# and aarch64-diff-gen built).  A range "A-B" stands for the seeds A to B.
set -u
die() { echo "diff-seeds: $*" >&2; exit 2; }
[ $# -ge 1 ] || die "usage: diff-seeds.sh BUILD_DIR [--count N] [--length N] [--keep DIR] [--sim-args ARGS] SEED..."
build=$(cd "$1" && pwd) || die "no build folder $1"
shift
count=40 length=16 keep="" sim_args=""
while [ $# -gt 0 ]; do
  case $1 in
    --count) count=$2; shift 2 ;;
    --length) length=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --sim-args) sim_args=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || die "no seeds"
here=$(cd "$(dirname "$0")" && pwd)
rt=$build/guests/runtime
gen=$build/tests/aarch64-diff/aarch64-diff-gen
sim=$build/common/aarch64-sim
[ -x "$sim" ] || sim=$build/aarch64-sim
for f in "$gen" "$sim" "$rt/libguestbare.a" "$rt/libguestsh.a" "$rt/zero.o"; do
  [ -e "$f" ] || die "missing $f (build aarch64-diff-gen, aarch64-sim and guest_runtime)"
done
work=${keep:-$(mktemp -d "${TMPDIR:-/tmp}/diff-seeds.XXXXXX")}
mkdir -p "$work"
[ -n "$keep" ] || trap 'rm -rf "$work"' EXIT
cflags=(--target=aarch64-none-elf -O2 -ffreestanding -nostdinc -mgeneral-regs-only
        -isystem "$(clang-19 -print-resource-dir)/include" -I"$here/../guest/runtime")
clang-19 "${cflags[@]}" -c "$here/driver.c" -o "$work/driver.o" || die "driver does not compile"
seeds=()
for s in "$@"; do
  if [[ $s =~ ^([0-9]+)-([0-9]+)$ ]]; then
    for ((i = BASH_REMATCH[1]; i <= BASH_REMATCH[2]; i++)); do seeds+=("$i"); done
  else
    seeds+=("$s")
  fi
done
bad=0
for s in "${seeds[@]}"; do
  p=$work/seed-$s
  "$gen" "$s" "$count" "$length" "$p.S" || die "generator failed for seed $s"
  clang-19 --target=aarch64-none-elf -c "$p.S" -o "$p.o" || die "seed $s does not assemble"
  ld.lld-19 -T "$here/../guest/runtime/guest.ld" --gc-sections --build-id=none -o "$p.elf" \
    "$rt/zero.o" "$work/driver.o" "$p.o" --start-group "$rt/libguestbare.a" "$rt/libguestsh.a" \
    --end-group || die "seed $s does not link"
  timeout 60 qemu-aarch64 -R 0x8000000 "$p.elf" >"$p.qemu" 2>"$p.qemu.err"; qs=$?
  timeout 60 "$sim" $sim_args "$p.elf" >"$p.sim" 2>"$p.sim.err"; ss=$?
  if [ "$qs" -ne "$ss" ] || ! cmp -s "$p.qemu" "$p.sim"; then
    echo "seed $s: differs (status $qs under QEMU, $ss under the simulator)"
    diff "$p.qemu" "$p.sim" | head -n 20
    bad=$((bad + 1))
  fi
done
echo "${#seeds[@]} seeds, $bad differ"
[ "$bad" -eq 0 ]
