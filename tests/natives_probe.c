/* Stands in for libjtuvra.so in a jar: as it is loaded, it prints the modes
 * of the file it is loaded from and of that file's folder, and whether they
 * are the user's, while the loader still holds them. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <libgen.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

__attribute__((constructor)) static void report(void) {
    Dl_info info;
    char folder[4096];
    struct stat file, dir;
    if (!dladdr((void*)report, &info) || !info.dli_fname ||
        strlen(info.dli_fname) >= sizeof folder) {
        puts("probe: no path");
    } else {
        strcpy(folder, info.dli_fname);
        if (stat(info.dli_fname, &file) != 0 || stat(dirname(folder), &dir) != 0)
            printf("probe: cannot stat %s\n", info.dli_fname);
        else
            printf("probe: file %03o folder %03o owned %d\n", (unsigned)(file.st_mode & 07777),
                   (unsigned)(dir.st_mode & 07777),
                   file.st_uid == geteuid() && dir.st_uid == geteuid());
    }
    fflush(stdout);
}
