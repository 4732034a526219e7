/* The floor of a content run on one thread: read every ordinary file of a directory whole, in
 * name order, and rewrite each one that holds FROM (bytes, case respected) with every FROM
 * replaced by TO, written to a temporary file beside it and renamed over it. With -l it only
 * reads, and prints the names of the files that hold FROM (the floor of a search). With -a every
 * file is rewritten as it was (the floor of a run that changes every file).
 *
 *   FloorRewrite [-l | -a] DIR FROM [TO]
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int ByName(const void* a, const void* b) {
    return strcmp(*(char* const*)a, *(char* const*)b);
}

static int WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

int main(int argc, char** argv) {
    int list = 0, all = 0, a = 1;
    if (a < argc && strcmp(argv[a], "-l") == 0) list = 1, ++a;
    if (a < argc && strcmp(argv[a], "-a") == 0) all = 1, ++a;
    if (argc - a < 2) {
        fputs("usage: FloorRewrite [-l | -a] DIR FROM [TO]\n", stderr);
        return 2;
    }
    const char* dir = argv[a];
    const char* from = argv[a + 1];
    const char* to = a + 2 < argc ? argv[a + 2] : "";
    const size_t m = strlen(from), tn = strlen(to);
    DIR* d = opendir(dir);
    if (!d) return perror(dir), 1;
    size_t count = 0, cap = 1024;
    char** names = malloc(cap * sizeof *names);
    for (struct dirent* e; (e = readdir(d));) {
        if (e->d_name[0] == '.') continue;
        if (count == cap) names = realloc(names, (cap *= 2) * sizeof *names);
        names[count++] = strdup(e->d_name);
    }
    closedir(d);
    qsort(names, count, sizeof *names, ByName);
    int dfd = open(dir, O_RDONLY | O_DIRECTORY);
    char* buf = NULL;
    size_t bufCap = 0;
    for (size_t i = 0; i < count; ++i) {
        int fd = openat(dfd, names[i], O_RDONLY);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0) close(fd);
            continue;
        }
        size_t size = (size_t)st.st_size;
        if (size + 1 > bufCap) buf = realloc(buf, bufCap = size + 1);
        size_t got = 0;
        while (got < size) {
            ssize_t r = read(fd, buf + got, size - got);
            if (r <= 0) break;
            got += (size_t)r;
        }
        close(fd);
        const char* hit = m ? memmem(buf, got, from, m) : NULL;
        if (list) {
            if (hit) puts(names[i]);
            continue;
        }
        if (!hit && !all) continue;
        char temp[4096];
        snprintf(temp, sizeof temp, ".%s.floor", names[i]);
        int out = openat(dfd, temp, O_WRONLY | O_CREAT | O_TRUNC, st.st_mode & 07777);
        if (out < 0) return perror(temp), 1;
        const char* p = buf;
        const char* end = buf + got;
        int ok = 0;
        while (hit && ok == 0) {
            ok = WriteAll(out, p, (size_t)(hit - p));
            if (ok == 0) ok = WriteAll(out, to, tn);
            p = hit + m;
            hit = memmem(p, (size_t)(end - p), from, m);
        }
        if (ok == 0) ok = WriteAll(out, p, (size_t)(end - p));
        if (close(out) != 0 || ok != 0 || renameat(dfd, temp, dfd, names[i]) != 0)
            return perror(names[i]), 1;
    }
    return 0;
}
