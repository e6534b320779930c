/* Faults of file systems and of other programs, preloaded (LD_PRELOAD) into
 * ferrolock by its tests. Each is switched on by an environment variable:
 *   FERRO_SHIM_NO_LINK=1       link() and linkat() fail with EPERM, as on FAT,
 *                              exFAT and some network shares;
 *   FERRO_SHIM_NO_NOREPLACE=1  renameat2() with flags fails with EINVAL, as on
 *                              file systems that cannot refuse to replace;
 *   FERRO_SHIM_NO_TMPFILE=1    open() with O_TMPFILE fails with EOPNOTSUPP, as
 *                              on file systems without unnamed files;
 *   FERRO_SHIM_RACE=PATH       PATH appears (holding "raced") just before the
 *                              output is first moved into place;
 *   FERRO_SHIM_STALL=PATH      fchmod() makes PATH and then waits for a
 *                              signal: the output is complete but not yet
 *                              moved into place;
 *   FERRO_SHIM_TRUNCATE=PATH   PATH is cut to half its size when it is first
 *                              read (before the read) or mapped (after the
 *                              mapping). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static int g_raced;
static int g_truncated;

static void race(void)
{
    const char* path = getenv("FERRO_SHIM_RACE");
    if (!path || g_raced)
        return;
    g_raced = 1;
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
        if (REAL(write)(fd, "raced", 5) != 5)
            abort();
        close(fd);
    }
}

int link(const char* from, const char* to)
{
    race();
    if (getenv("FERRO_SHIM_NO_LINK")) {
        errno = EPERM;
        return -1;
    }
    return REAL(link)(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    race();
    if (getenv("FERRO_SHIM_NO_LINK")) {
        errno = EPERM;
        return -1;
    }
    return REAL(linkat)(fromDir, from, toDir, to, flags);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    race();
    if (flags != 0 && getenv("FERRO_SHIM_NO_NOREPLACE")) {
        errno = EINVAL;
        return -1;
    }
    return REAL(renameat2)(fromDir, from, toDir, to, flags);
}

int rename(const char* from, const char* to)
{
    race();
    return REAL(rename)(from, to);
}

static int openWith(const char* name, const char* path, int flags, va_list args)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | __O_TMPFILE))
        mode = va_arg(args, mode_t);
    if ((flags & __O_TMPFILE) == __O_TMPFILE && getenv("FERRO_SHIM_NO_TMPFILE")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, name);
    return real(path, flags, mode);
}

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = openWith("open", path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = openWith("open64", path, flags, args);
    va_end(args);
    return fd;
}

int fchmod(int fd, mode_t mode)
{
    const char* marker = getenv("FERRO_SHIM_STALL");
    if (marker) {
        const int m = open(marker, O_WRONLY | O_CREAT, 0644);
        if (m >= 0)
            close(m);
        for (;;)
            pause();
    }
    return REAL(fchmod)(fd, mode);
}

/* True once, for the first descriptor that refers to FERRO_SHIM_TRUNCATE. */
static int truncateNow(int fd)
{
    const char* path = getenv("FERRO_SHIM_TRUNCATE");
    struct stat opened, named;
    if (!path || g_truncated || fd < 0 || fstat(fd, &opened) != 0 || stat(path, &named) != 0)
        return 0;
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino || !S_ISREG(opened.st_mode))
        return 0;
    g_truncated = 1;
    if (truncate(path, named.st_size / 2) != 0)
        abort();
    return 1;
}

ssize_t read(int fd, void* buffer, size_t size)
{
    truncateNow(fd);
    return REAL(read)(fd, buffer, size);
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    void* mapped = REAL(mmap)(address, length, protection, flags, fd, offset);
    if (mapped != MAP_FAILED)
        truncateNow(fd);
    return mapped;
}
