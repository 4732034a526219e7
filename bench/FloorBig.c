/* The floor of a content run on one big file: map it, write it with every FROM (bytes, case
 * respected) replaced by TO to a temporary file beside it in 1 MiB writes, and rename that over
 * it (the kernel then frees the old file, as it must for any replacement).
 *
 *   FloorBig FILE FROM TO
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static char out[1 << 20];
static size_t used;
static int fd;

static void Put(const char* p, size_t n) {
    while (n > 0) {
        size_t k = sizeof out - used < n ? sizeof out - used : n;
        memcpy(out + used, p, k);
        used += k, p += k, n -= k;
        if (used == sizeof out) {
            if (write(fd, out, used) != (ssize_t)used) perror("write"), exit(1);
            used = 0;
        }
    }
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fputs("usage: FloorBig FILE FROM TO\n", stderr);
        return 2;
    }
    const char *path = argv[1], *from = argv[2], *to = argv[3];
    const size_t m = strlen(from), tn = strlen(to);
    int in = open(path, O_RDONLY);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) return perror(path), 1;
    const size_t size = (size_t)st.st_size;
    const char* base = size ? mmap(NULL, size, PROT_READ, MAP_PRIVATE, in, 0) : "";
    if (base == MAP_FAILED) return perror("mmap"), 1;
    char temp[4096];
    snprintf(temp, sizeof temp, "%s.floor", path);
    fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC, st.st_mode & 07777);
    if (fd < 0) return perror(temp), 1;
    const char *p = base, *end = base + size;
    for (const char* hit; m && (hit = memmem(p, (size_t)(end - p), from, m)); p = hit + m) {
        Put(p, (size_t)(hit - p));
        Put(to, tn);
    }
    Put(p, (size_t)(end - p));
    if ((used && write(fd, out, used) != (ssize_t)used) || close(fd) != 0 ||
        rename(temp, path) != 0)
        return perror(path), 1;
    return 0;
}
