/* The POSIX calls picolibc may reach, on semihosting: console writes,
   the clock, and failures for everything a bare machine lacks.  A
   program killed by a signal (abort, raise) ends with status 128 + the
   signal number, as a shell reports such a death. */
#include "semihost.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/times.h>
#include <time.h>
#include <unistd.h>

void __rt_flush_all(void);

ssize_t write(int fd, const void *buf, size_t len)
{
    if (fd != 1 && fd != 2) {
        errno = EBADF;
        return -1;
    }
    __rt_flush_all(); /* keep the order of buffered and direct output */
    if (sh_write(fd == 1 ? SH_STDOUT : SH_STDERR, buf, len) != 0) {
        errno = EIO;
        return -1;
    }
    return (ssize_t)len;
}

ssize_t read(int fd, void *buf, size_t len)
{
    (void)fd, (void)buf, (void)len;
    return 0;
}

int open(const char *path, int flags, ...)
{
    (void)path, (void)flags;
    errno = ENOENT;
    return -1;
}

int close(int fd)
{
    if (fd >= 0 && fd <= 2)
        return 0;
    errno = EBADF;
    return -1;
}

off_t lseek(int fd, off_t offset, int whence)
{
    (void)fd, (void)offset, (void)whence;
    errno = ESPIPE;
    return -1;
}

int fstat(int fd, struct stat *st)
{
    if (fd < 0 || fd > 2) {
        errno = EBADF;
        return -1;
    }
    *st = (struct stat){ 0 };
    st->st_mode = S_IFCHR;
    return 0;
}

int stat(const char *path, struct stat *st)
{
    (void)path, (void)st;
    errno = ENOENT;
    return -1;
}

int unlink(const char *path)
{
    (void)path;
    errno = ENOENT;
    return -1;
}

pid_t getpid(void)
{
    return 1;
}

int kill(pid_t pid, int sig)
{
    if (pid != 1) {
        errno = ESRCH;
        return -1;
    }
    _exit(128 + sig);
}

int sigprocmask(int how, const sigset_t *set, sigset_t *old)
{
    (void)how, (void)set;
    if (old)
        *old = 0;
    return 0;
}

/* Hundredths of a second from the host. */
static clock_t host_centiseconds(void)
{
    return (clock_t)sh_call(SH_CLOCK, 0);
}

clock_t times(struct tms *t)
{
    clock_t ticks = host_centiseconds() * (CLOCKS_PER_SEC / 100);
    if (t)
        *t = (struct tms){ ticks, 0, 0, 0 };
    return ticks;
}

int gettimeofday(struct timeval *tv, void *tz)
{
    (void)tz;
    clock_t cs = host_centiseconds();
    if (tv) {
        tv->tv_sec = cs / 100;
        tv->tv_usec = (cs % 100) * 10000;
    }
    return 0;
}

int getentropy(void *buf, size_t len)
{
    (void)buf, (void)len;
    errno = ENOSYS;
    return -1;
}
