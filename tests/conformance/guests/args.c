/* Prints the arguments the program was started with, as its start-up
   code got them from the host's command-line call. */
#include <stdio.h>

int main(int argc, char **argv)
{
    printf("argc %d\n", argc);
    for (int i = 0; i < argc; i++)
        printf("argv[%d] %s\n", i, argv[i]);
    return argc;
}
