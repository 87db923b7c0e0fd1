/* The sample `make run` shows: a small program with output and an exit
   status, built for the simulator like any bare-metal AArch64 program. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int compare_words(const void *a, const void *b)
{
    return strcmp(*(const char *const *)a, *(const char *const *)b);
}

int main(void)
{
    /* Primes below 100 by sieve. */
    char composite[100] = {0};
    int count = 0;
    printf("primes below 100:");
    for (int n = 2; n < 100; n++) {
        if (composite[n])
            continue;
        printf(" %d", n);
        count++;
        for (int m = n * n; m < 100; m += n)
            composite[m] = 1;
    }
    printf("\n%d primes\n", count);

    const char *words[] = {"simulator", "aarch64", "semihosting", "memory",
                           "register", "branch", "trace"};
    size_t n = sizeof words / sizeof words[0];
    qsort(words, n, sizeof words[0], compare_words);
    printf("sorted:");
    for (size_t i = 0; i < n; i++)
        printf(" %s", words[i]);
    printf("\n");

    /* 25 primes below 100: the exit status says whether the sieve agreed. */
    return count == 25 ? 0 : 1;
}
