/* Start-up for programs built without the C library: console handles,
   main, then exit with its result through semihosting. */
#include "semihost.h"

extern int main(int argc, char **argv);

static char rt_noname[] = "guest";
static char *rt_argv[2] = { rt_noname, 0 };

void __rt_start(void)
{
    sh_console_open();
    sh_exit(main(1, rt_argv));
}
