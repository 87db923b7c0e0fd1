/* picolibc in a guest: formatted output, string functions, qsort, malloc,
   errno (thread-local) and output longer than one semihosting write. */
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Calls library functions on fixed input and prints what they return, so that a wrong result shows
   up in the output. The string and memory steps share one buffer, each building on what the step
   before left there. This comparison function serves qsort and avoids x - y, which could overflow
   for operands far apart. The program returns 1 only if one of the small blocks cannot be
   allocated. */
static int compare_ints(const void *a, const void *b)
{
    int x = *(const int *)a, y = *(const int *)b;
    return (x > y) - (x < y);
}

int main(void)
{
    printf("printf: %d %u %x %08lx %s %c %5d|%-5d|\n", -42, 42u, 0xbeefu,
           0x1234abcdUL, "text", 'Z', 7, 7);
    printf("long long: %lld %llx\n", (long long)INT64_MIN,
           (unsigned long long)UINT64_MAX);
    /* Flags, widths and precisions; the general-registers build prints
       these with the runtime's own printf and must match picolibc's. */
    printf("pad: [%05d] [%-6d] [%+d] [% d] [%+05d] [%.3d] [%8.4x] [%-8.2u]\n",
           -42, 17, 5, 5, -3, 7, 0xabu, 9u);
    /* The # flag adds no prefix to a zero: %#x prints 0 and %#o a single 0, while 8 in octal gives
       010. */
    printf("alt: [%#x] [%#X] [%#o] [%#o] [%o] [%#x]\n", 255u, 255u, 8u, 0u,
           511u, 0u);
    /* Precision 0 with value 0 prints no digits, so the first field is empty and the last is five
       spaces. */
    printf("zero: [%.0d] [%d] [%x] [%5.0u]\n", 0, 0, 0u, 0u);
    /* The length modifiers narrow the value: 300 prints as 44 (300 - 256) and 70000 as 4464 (70000
       - 65536). */
    printf("sizes: %hhd %hhu %hd %hu %ld %zu %jd %td\n", 300, 300, 70000,
           70000, -1L, (size_t)12345, (intmax_t)-99, (ptrdiff_t)-1);
    /* A negative * width means left-justify, so -5 pads "ab" on the right to five characters. */
    printf("star: [%*d] [%-*d] [%.*s] [%*s]\n", 6, 42, 6, 42, 3, "abcdef",
           -5, "ab");
    printf("chars: [%c] [%3c] [%-3c] [%%] [%s] [%.2s] [%-5s] [%5s]\n", 'q',
           'r', 's', "", "xyz", "ab", "cd");
    printf("extremes: %d %u %ld %lu %x\n", INT32_MIN, UINT32_MAX, (long)INT64_MAX,
           (unsigned long)UINT64_MAX, (unsigned)INT32_MIN);

    char buf[64];
    strcpy(buf, "alpha");
    strcat(buf, "-beta");
    printf("strings: %s len %zu cmp %d %d chr %s rchr %s\n", buf, strlen(buf),
           strcmp(buf, "alpha-beta") == 0, strncmp(buf, "alpine", 3) == 0,
           strchr(buf, 'b'), strrchr(buf, 'a'));
    memset(buf, 'x', 10);
    buf[10] = 0;
    /* Source and destination overlap by three bytes, which memcpy does not allow. */
    memmove(buf + 2, buf, 5);
    printf("memory: %s %d\n", buf, memcmp("abc", "abd", 3) < 0);
    /* Stores "1234567" and the terminator, yet returns 10, the length of the full text. */
    int n = snprintf(buf, 8, "%d", 1234567890);
    printf("snprintf: %s %d\n", buf, n);

    int values[] = { 9, -3, 27, 0, 14, -3, 5, 100, -50, 8 };
    size_t count = sizeof values / sizeof values[0];
    qsort(values, count, sizeof values[0], compare_ints);
    printf("qsort:");
    for (size_t i = 0; i < count; i++)
        printf(" %d", values[i]);
    printf("\n");

    /* Blocks of several sizes, written and checked after all are live. */
    enum { BLOCKS = 16 };
    unsigned char *blocks[BLOCKS];
    for (int i = 0; i < BLOCKS; i++) {
        /* Sizes run from 16 to 2048 bytes, twice over; the loop that frees the blocks must use the
           same formula. */
        size_t size = 16u << (i % 8);
        blocks[i] = malloc(size);
        if (!blocks[i]) {
            printf("malloc %zu failed\n", size);
            return 1;
        }
        memset(blocks[i], i, size);
    }
    /* Block i is filled with the byte i, so intact blocks add up to 81856. */
    unsigned sum = 0;
    for (int i = 0; i < BLOCKS; i++) {
        size_t size = 16u << (i % 8);
        for (size_t j = 0; j < size; j++)
            sum += blocks[i][j];
        free(blocks[i]);
    }
    char *big = malloc(1 << 20);
    printf("malloc: sum %u big %s\n", sum, big ? "ok" : "failed");
    free(big);

    /* strtol sets errno on overflow but does not clear it on success, so an older value has to go
       first. */
    errno = 0;
    long v = strtol("99999999999999999999", NULL, 10);
    printf("strtol: %ld errno %s\n", v, errno == ERANGE ? "ERANGE" : "other");

    /* One line longer than a semihosting write may be. */
    for (int i = 0; i < 1500; i++)
        putchar('a' + i % 26);
    putchar('\n');
    fprintf(stderr, "to stderr\n");
    return 0;
}
