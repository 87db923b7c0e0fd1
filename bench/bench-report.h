/* What every benchmark guest shares: the number of rounds (BENCH_SCALE,
   or the first argument where the runner passes one) and the report of
   one checksum per kernel, a total and the rounds, which the bench
   script reads and compares between runners. */
#ifndef BENCH_BENCH_REPORT_H
#define BENCH_BENCH_REPORT_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#ifndef BENCH_SCALE
#define BENCH_SCALE 1
#endif

static long bench_rounds(int argc, char **argv)
{
    return argc > 1 ? strtol(argv[1], NULL, 0) : BENCH_SCALE;
}

static int bench_report(const char *const *names, const uint64_t *sums, int kernels, long rounds)
{
    uint64_t total = 0;
    for (int i = 0; i < kernels; i++) {
        printf("%-8s %016llx\n", names[i], (unsigned long long)sums[i]);
        total = total * 0x100000001b3ull ^ sums[i];
    }
    printf("rounds %ld checksum %016llx\n", rounds, (unsigned long long)total);
    return 0;
}

#endif
