/* Semihosting write, open and exit for the guest runtime. */
#include "semihost.h"

/* Packs arguments into 64-bit parameter blocks for sh_call, with long writes split into pieces of
   at most SH_WRITE_MAX bytes. */
int sh_write(int handle, const void *buf, size_t len)
{
    const char *p = buf;
    while (len > 0) {
        size_t n = len > SH_WRITE_MAX ? SH_WRITE_MAX : len;
        uint64_t block[3] = { (uint64_t)handle, (uint64_t)(uintptr_t)p, n };
        /* The host returns the number of bytes left unwritten, so anything but 0 is a failure. */
        if (sh_call(SH_WRITE, block) != 0)
            return -1;
        p += n;
        len -= n;
    }
    return 0;
}

int sh_open(const char *name, int mode)
{
    size_t len = 0;
    while (name[len])
        len++;
    uint64_t block[3] = { (uint64_t)(uintptr_t)name, (uint64_t)mode, len };
    return (int)sh_call(SH_OPEN, block);
}

void sh_exit(int status)
{
    uint64_t block[2] = { SH_EXIT_APPLICATION, (uint64_t)(uint32_t)status };
    /* Repeats the call should it return, as the function is declared noreturn. */
    for (;;)
        sh_call(SH_EXIT, block);
}

void sh_console_open(void)
{
    sh_open(":tt", 4);
    sh_open(":tt", 8);
}
