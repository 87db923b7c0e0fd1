#!/bin/sh
# Copies a guest program with qel-copy and checks that the copy prints the
# expected output and ends with the expected status under QEMU and under
# the simulator.
#   copy-and-run.sh QEL-COPY ORIGINAL COPY RUN-COMPARE EXPECTED STATUS QEMU SIM
set -e
qel_copy=$1 original=$2 copy=$3 run_compare=$4 expected=$5 status=$6 qemu=$7 sim=$8
"$qel_copy" "$original" "$copy"
bash "$run_compare" check --stdout "$expected" --status "$status" -- "$qemu" -R 0x8000000 "$copy"
bash "$run_compare" check --stdout "$expected" --status "$status" -- "$sim" "$copy"
