/* Hello through bare semihosting writes, no C library. */
#include "semihost.h"

int main(void)
{
    static const char line[] = "hello from the guest\n";
    sh_write(SH_STDOUT, line, sizeof line - 1);
    static const char err[] = "this goes to stderr\n";
    sh_write(SH_STDERR, err, sizeof err - 1);
    return 0;
}
