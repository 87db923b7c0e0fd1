/* C start-up of the guest runtime: console handles, the picolibc standard
   streams on semihosting writes (buffered per line), the command line,
   and program exit. */
#include "semihost.h"

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct rt_stream {
    FILE file; /* first, so a FILE pointer is also a stream pointer */
    int handle;
    size_t used;
    char buf[SH_WRITE_MAX];
};

static int rt_flush(FILE *f)
{
    struct rt_stream *s = (struct rt_stream *)f;
    if (s->used == 0)
        return 0;
    size_t n = s->used;
    s->used = 0;
    return sh_write(s->handle, s->buf, n);
}

static int rt_put(char c, FILE *f)
{
    struct rt_stream *s = (struct rt_stream *)f;
    s->buf[s->used++] = c;
    if (c == '\n' || s->used == sizeof s->buf) {
        if (rt_flush(f) != 0)
            return EOF;
    }
    return (unsigned char)c;
}

static int rt_get(FILE *f)
{
    (void)f;
    return EOF;
}

static struct rt_stream rt_stdout = {
    FDEV_SETUP_STREAM(rt_put, NULL, rt_flush, _FDEV_SETUP_WRITE),
    SH_STDOUT, 0, {0}
};
static struct rt_stream rt_stderr = {
    FDEV_SETUP_STREAM(rt_put, NULL, rt_flush, _FDEV_SETUP_WRITE),
    SH_STDERR, 0, {0}
};
static FILE rt_stdin = FDEV_SETUP_STREAM(NULL, rt_get, NULL, _FDEV_SETUP_READ);

FILE *const stdout = &rt_stdout.file;
FILE *const stderr = &rt_stderr.file;
FILE *const stdin = &rt_stdin;

void __rt_flush_all(void)
{
    rt_flush(stdout);
    rt_flush(stderr);
}

void _exit(int status)
{
    __rt_flush_all();
    sh_exit(status);
}

/* Command line: QEMU hands over the real one, the simulator an empty
   text.  Words are split at spaces; argv[0] is never missing. */
#define RT_CMDLINE_MAX 512
#define RT_ARGV_MAX 32
static char rt_cmdline[RT_CMDLINE_MAX];
static char *rt_argv[RT_ARGV_MAX + 1];
static char rt_noname[] = "guest";

static int rt_parse_cmdline(void)
{
    uint64_t block[2] = { (uint64_t)(uintptr_t)rt_cmdline,
                          sizeof rt_cmdline - 1 };
    int argc = 0;
    if (sh_call(SH_GET_CMDLINE, block) == 0) {
        rt_cmdline[sizeof rt_cmdline - 1] = 0;
        char *p = rt_cmdline;
        while (*p && argc < RT_ARGV_MAX) {
            while (*p == ' ')
                *p++ = 0;
            if (!*p)
                break;
            rt_argv[argc++] = p;
            while (*p && *p != ' ')
                p++;
        }
    }
    if (argc == 0)
        rt_argv[argc++] = rt_noname;
    rt_argv[argc] = NULL;
    return argc;
}

/* Heap: the host says where it is.  The simulator answers `end` up to
   its stack top; QEMU grows its break to make room and answers that.
   When the stack sits inside the range, 1 MiB below it stays free. */
static uintptr_t rt_heap_top, rt_heap_limit;

static void rt_heap_init(void)
{
    uint64_t info[4] = { 0, 0, 0, 0 };
    uint64_t block[1] = { (uint64_t)(uintptr_t)info };
    sh_call(SH_HEAPINFO, block);
    uintptr_t base = (uintptr_t)info[0], limit = (uintptr_t)info[1];
    uintptr_t sp = (uintptr_t)__builtin_frame_address(0);
    if (sp > base && sp < limit + 0x1000)
        limit = sp > base + 0x100000 ? sp - 0x100000 : base;
    rt_heap_top = (base + 0xfff) & ~(uintptr_t)0xfff;
    rt_heap_limit = limit & ~(uintptr_t)15;
    if (rt_heap_limit < rt_heap_top)
        rt_heap_limit = rt_heap_top;
}

void *sbrk(ptrdiff_t incr)
{
    uintptr_t old = rt_heap_top;
    if (incr > 0 ? (uintptr_t)incr > rt_heap_limit - old
                 : (uintptr_t)-incr > old) {
        errno = ENOMEM;
        return (void *)-1;
    }
    rt_heap_top = old + incr;
    return (void *)old;
}

extern int main(int argc, char **argv);

typedef void (*rt_init_fn)(void);
extern rt_init_fn __preinit_array_start[], __preinit_array_end[];
extern rt_init_fn __init_array_start[], __init_array_end[];

void __rt_start(void)
{
    /* QEMU has no open console handles; these two opens make 1 and 2
       valid there.  The simulator counts opens but prints 1 and 2
       wherever they came from. */
    sh_console_open();
    rt_heap_init();

    for (rt_init_fn *f = __preinit_array_start; f < __preinit_array_end; f++)
        (*f)();
    for (rt_init_fn *f = __init_array_start; f < __init_array_end; f++)
        (*f)();

    int argc = rt_parse_cmdline();
    exit(main(argc, rt_argv));
}
