/* Heap addresses: the runtime starts the heap at the same place under
   QEMU and the simulator, so programs that print pointers agree. */
#include <stdio.h>
#include <stdlib.h>

extern char end[];

int main(void)
{
    void *small = malloc(10);
    void *large = malloc(5000);
    printf("end %p small %p large %p\n", (void *)end, small, large);
    return 0;
}
