/* Line building shared by the differential-test drivers: text, hexadecimal
   and decimal numbers appended to one output line. */
#ifndef DIFF_DRIVER_PRINT_H
#define DIFF_DRIVER_PRINT_H

#include <stdint.h>

static char line[4096];
static unsigned used;

static void put(const char *s)
{
    while (*s)
        line[used++] = *s++;
}

static void put_hex(uint64_t v, int digits)
{
    for (int i = digits - 1; i >= 0; --i)
        line[used++] = "0123456789abcdef"[(v >> (4 * i)) & 15];
}

static void put_dec(uint64_t v)
{
    char buf[24];
    int n = 0;
    do {
        buf[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        line[used++] = buf[--n];
}

#endif
