/* Prints the 1024 bytes of the segment "/PvlSharedRegion2" as hex on one line,
 * or "absent" and exit code 1 when there is no such segment. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

int main(void)
{
    int fd = shm_open("/PvlSharedRegion2", O_RDONLY, 0);
    if (fd < 0) {
        puts("absent");
        return 1;
    }
    const unsigned char *bytes = mmap(NULL, 1024, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (bytes == MAP_FAILED) {
        puts("unmappable");
        return 2;
    }
    for (int i = 0; i < 1024; ++i)
        printf("%02x", bytes[i]);
    putchar('\n');
    munmap((void *)bytes, 1024);
    return 0;
}
