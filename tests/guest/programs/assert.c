/* A failed assertion: the message goes to stderr, buffered stdout is
   flushed, and the program ends as if killed by SIGABRT (status 134). */
#include <assert.h>
#include <stdio.h>

static int opaque(int v)
{
    __asm__ volatile("" : "+r"(v));
    return v;
}

int main(void)
{
    printf("before the assertion");
    assert(opaque(2) == 3);
    printf("not reached\n");
    return 0;
}
