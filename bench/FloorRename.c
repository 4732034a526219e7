/* The floor of a rename run: every name of a directory that holds FROM gets its first FROM
 * replaced by TO through one rename(2) each, in name order (the names are read first).
 *
 *   FloorRename DIR FROM TO
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int ByName(const void* a, const void* b) {
    return strcmp(*(char* const*)a, *(char* const*)b);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fputs("usage: FloorRename DIR FROM TO\n", stderr);
        return 2;
    }
    const char *from = argv[2], *to = argv[3];
    DIR* d = opendir(argv[1]);
    if (!d) return perror(argv[1]), 1;
    size_t count = 0, cap = 1024;
    char** names = malloc(cap * sizeof *names);
    for (struct dirent* e; (e = readdir(d));) {
        if (e->d_name[0] == '.' || !strstr(e->d_name, from)) continue;
        if (count == cap) names = realloc(names, (cap *= 2) * sizeof *names);
        names[count++] = strdup(e->d_name);
    }
    closedir(d);
    qsort(names, count, sizeof *names, ByName);
    int dfd = open(argv[1], O_RDONLY | O_DIRECTORY);
    for (size_t i = 0; i < count; ++i) {
        char target[4096];
        const char* at = strstr(names[i], from);
        snprintf(target, sizeof target, "%.*s%s%s", (int)(at - names[i]), names[i], to,
                 at + strlen(from));
        if (renameat(dfd, names[i], dfd, target) != 0) return perror(names[i]), 1;
    }
    return 0;
}
