/* Looks at the health segment the way the watchdog's check does, with nothing
 * of the kiosk's code in it: opens the object read-only, counts it as absent
 * when nobody holds it (a non-blocking exclusive flock succeeds, and is let go
 * at once), else maps and prints its 1024 bytes as hex on one line.
 *
 *   record_reader [--stay] [NAME]
 *
 * NAME defaults to "/PvlSharedRegion2". Prints "absent" with exit code 1 when
 * there is no live segment, "unmappable" with 2 when it is smaller than the
 * record. With --stay it keeps its descriptor and view until its standard
 * input ends, as a watchdog caught in the middle of its check would. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *name = "/PvlSharedRegion2";
    int stay = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--stay") == 0)
            stay = 1;
        else
            name = argv[i];
    }

    int fd = shm_open(name, O_RDONLY, 0);
    if (fd < 0) {
        puts("absent");
        return 1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
        close(fd);
        puts("absent");
        return 1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 1024) {
        close(fd);
        puts("unmappable");
        return 2;
    }
    const unsigned char *bytes = mmap(NULL, 1024, PROT_READ, MAP_SHARED, fd, 0);
    if (bytes == MAP_FAILED) {
        close(fd);
        puts("unmappable");
        return 2;
    }
    for (int i = 0; i < 1024; ++i)
        printf("%02x", bytes[i]);
    putchar('\n');
    fflush(stdout);
    if (stay) {
        char buffer[64];
        while (fread(buffer, 1, sizeof buffer, stdin) > 0) {
        }
    }
    munmap((void *)bytes, 1024);
    close(fd);
    return 0;
}
