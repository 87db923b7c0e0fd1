/* Ends through exit() with a chosen status, after buffered output that
   has no final newline (so only the exit path flushes it). */
#include <stdio.h>
#include <stdlib.h>

int main(void)
{
    printf("about to exit");
    exit(42);
}
