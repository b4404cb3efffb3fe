/* jtuvra-check: says which of the board library's needs this board meets,
 * rather than leaving it to a loader error. It needs no more of the board
 * than the library does. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

/* glibc 2.34 moved these from libdl.so.2 into libc.so.6, where their old
 * versions stay (the program needs libdl.so.2, where an older board has
 * them). */
#if defined(__arm__)
__asm__(".symver dlopen, dlopen@GLIBC_2.4");
__asm__(".symver dlerror, dlerror@GLIBC_2.4");
__asm__(".symver dlclose, dlclose@GLIBC_2.4");

/* Its start: src/start_floor.c. */
#endif

/* Compares dotted version numbers ("2.6.16", "6.1.0-13-arm"): <0, 0 or >0. */
static int compareVersions(const char* a, const char* b) {
    while (*a != '\0' || *b != '\0') {
        char* endA;
        char* endB;
        const long partA = strtol(a, &endA, 10);
        const long partB = strtol(b, &endB, 10);
        if (partA != partB) return partA < partB ? -1 : 1;
        if (endA == a && endB == b) return 0; /* neither goes on with a number */
        a = *endA == '.' ? endA + 1 : endA + strlen(endA);
        b = *endB == '.' ? endB + 1 : endB + strlen(endB);
    }
    return 0;
}

static int unmet;

static void report(const char* need, int met, const char* found) {
    printf("%-50s %s (%s)\n", need, met ? "yes" : "NO", found);
    if (!met) unmet = 1;
}

/* The java command: JAVA_HOME's, else the first on PATH. */
static int findJava(char* path, size_t size) {
    const char* home = getenv("JAVA_HOME");
    if (home != NULL && *home != '\0') {
        snprintf(path, size, "%s/bin/java", home);
        return access(path, X_OK) == 0;
    }
    const char* search = getenv("PATH");
    while (search != NULL && *search != '\0') {
        const size_t length = strcspn(search, ":");
        snprintf(path, size, "%.*s/java", (int)length, search);
        if (length > 0 && access(path, X_OK) == 0) return 1;
        search += length + (search[length] == ':');
    }
    return 0;
}

/* The runtime's version from the release file beside its bin folder. */
static int javaVersion(const char* java, char version[64]) {
    char real[PATH_MAX];
    if (realpath(java, real) == NULL) return 0;
    for (int up = 0; up < 2; ++up) {
        char* slash = strrchr(real, '/');
        if (slash == NULL) return 0;
        *slash = '\0';
    }
    char file[PATH_MAX + 16];
    snprintf(file, sizeof file, "%s/release", real);
    FILE* release = fopen(file, "r");
    if (release == NULL) return 0;
    static const char kKey[] = "JAVA_VERSION=\"";
    char line[256];
    int found = 0;
    while (!found && fgets(line, sizeof line, release) != NULL) {
        if (strncmp(line, kKey, sizeof kKey - 1) != 0) continue;
        const char* start = line + sizeof kKey - 1;
        const size_t length = strcspn(start, "\"");
        found = start[length] == '"' && length < 64;
        if (found) snprintf(version, 64, "%.*s", (int)length, start);
    }
    fclose(release);
    return found;
}

/* "1.7.0_80" is Java 7, "17.0.2" Java 17. */
static long javaFeature(const char* version) {
    char* end;
    const long first = strtol(version, &end, 10);
    return first == 1 && *end == '.' ? strtol(end + 1, NULL, 10) : first;
}

/* The machine an ELF file is for, as a name ("ARM, hard-float"); 0 when the
 * file is no ELF file (a launcher script). ARM's two float ABIs share a
 * machine number and differ in the header's flags. */
static int elfMachine(const char* path, char name[40]) {
    unsigned char h[64];
    FILE* file = fopen(path, "rb");
    if (file == NULL) return 0;
    const size_t got = fread(h, 1, sizeof h, file);
    fclose(file);
    if (got < 52 || memcmp(h, "\177ELF", 4) != 0 || (h[4] != 1 && h[4] != 2) ||
        (h[5] != 1 && h[5] != 2))
        return 0;
    const int little = h[5] == 1;
    const unsigned machine = little ? h[18] | h[19] << 8 : h[18] << 8 | h[19];
    const size_t at = h[4] == 1 ? 36 : 48;
    if (at + 4 > got) return 0;
    const unsigned long flags = little
                                    ? h[at] | h[at + 1] << 8 | (unsigned long)h[at + 2] << 16 |
                                          (unsigned long)h[at + 3] << 24
                                    : (unsigned long)h[at] << 24 | (unsigned long)h[at + 1] << 16 |
                                          h[at + 2] << 8 | h[at + 3];
    const char* kind;
    switch (machine) {
        case 3: kind = "x86"; break;
        case 40: kind = flags & 0x400 ? "ARM, hard-float" : "ARM, soft-float"; break;
        case 62: kind = "x86-64"; break;
        case 183: kind = "AArch64"; break;
        default: snprintf(name, 40, "machine %u, %d-bit", machine, h[4] == 1 ? 32 : 64); return 1;
    }
    snprintf(name, 40, "%s", kind);
    return 1;
}

static void checkLoad(const char* need, const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        const char* why = dlerror();
        report(need, 0, why != NULL ? why : library);
        return;
    }
    report(need, 1, library);
    dlclose(handle);
}

int main(int argc, char** argv) {
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf(
            "usage: %s [path/to/libjtuvra.so]\n"
            "Says which of the natives' needs this board meets; exits 1 when one is not met.\n",
            argv[0]);
        return 0;
    }
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        fprintf(stderr, "usage: %s [path/to/libjtuvra.so]\n", argv[0]);
        return 2;
    }
    /* The natives start recording as they load: a check records nothing. */
    unsetenv("TUVRA_RECORD");
    /* Installed, the library sits at a fixed place beside this program. */
    char library[PATH_MAX + sizeof JTUVRA_LIBRARY_FROM_BIN];
    if (argc == 2) {
        snprintf(library, sizeof library, "%s", argv[1]);
    } else {
        char self[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        self[length > 0 ? length : 0] = '\0';
        char* slash = strrchr(self, '/');
        if (slash != NULL) *slash = '\0';
        snprintf(library, sizeof library, "%s/%s", self, JTUVRA_LIBRARY_FROM_BIN);
    }

    printf("jtuvra %s on this board needs:\n", JTUVRA_VERSION);
    const char* libc = gnu_get_libc_version();
    char found[PATH_MAX + 256];
    snprintf(found, sizeof found, "glibc %s", libc);
    report("the C library: glibc " JTUVRA_FLOOR_GLIBC " or newer",
           compareVersions(libc, JTUVRA_FLOOR_GLIBC) >= 0, found);

    struct utsname system;
    const int named = uname(&system) == 0;
    report("the kernel: Linux " JTUVRA_FLOOR_LINUX " or newer",
           named && compareVersions(system.release, JTUVRA_FLOOR_LINUX) >= 0,
           named ? system.release : "unknown");

    const char* jvm = "a JVM: Java 7 or newer (class files 51, JNI 1.2)";
    char java[PATH_MAX];
    char version[64];
    if (!findJava(java, sizeof java)) {
        report(jvm, 0, "no java in JAVA_HOME or on PATH");
    } else if (!javaVersion(java, version)) {
        snprintf(found, sizeof found, "%s, of a version it does not say", java);
        report(jvm, 1, found);
    } else {
        /* A JVM of another machine (an armel runtime on an armhf board, the
         * PC's) cannot load these natives, whatever its version. */
        char real[PATH_MAX];
        char javaFor[40];
        char nativesFor[40];
        const int known =
            realpath(java, real) != NULL && elfMachine(real, javaFor) &&
            (elfMachine(library, nativesFor) || elfMachine("/proc/self/exe", nativesFor));
        if (known && strcmp(javaFor, nativesFor) != 0) {
            snprintf(found, sizeof found, "%s, Java %s, for %s; the natives are for %s", java,
                     version, javaFor, nativesFor);
            report(jvm, 0, found);
        } else {
            snprintf(found, sizeof found, "%s, Java %s", java, version);
            report(jvm, javaFeature(version) >= 7, found);
        }
    }

    checkLoad("the board's library: libvurobot.so", "libvurobot.so");
    checkLoad("the natives: " JTUVRA_SONAME " loads", library);
    printf(unmet ? "some needs are not met\n" : "every need is met\n");
    return unmet;
}
