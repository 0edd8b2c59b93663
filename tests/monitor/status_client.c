/* A peer of the status-server tests, a program of its own:
 *   status_client ADDRESS PORT   connects, sends nothing, copies every byte
 *                                received to standard output until the end
 *                                of the stream; exit 0 at the end, 2 when
 *                                the connection fails, 3 when nothing ends
 *                                the stream within a minute.
 *   status_client --hold PORT    listens on PORT on all IPv4 addresses, says
 *                                "listening" and holds the port until its
 *                                standard input closes; exit 2 when it
 *                                cannot listen.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int hold(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons((unsigned short)port);
    /* Connections of the cases before may still wait out their TIME-WAIT. */
    int reuse = 1;
    if (s >= 0)
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (s < 0 || bind(s, (struct sockaddr *)&address, sizeof address) < 0 || listen(s, 3) < 0) {
        fprintf(stderr, "status_client: cannot listen: %s\n", strerror(errno));
        return 2;
    }
    printf("listening\n");
    fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    close(s);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--hold") == 0)
        return hold(atoi(argv[2]));
    if (argc != 3) {
        fprintf(stderr, "usage: status_client ADDRESS PORT | --hold PORT\n");
        return 1;
    }
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)atoi(argv[2]));
    if (s < 0 || inet_pton(AF_INET, argv[1], &address.sin_addr) != 1
        || connect(s, (struct sockaddr *)&address, sizeof address) < 0) {
        fprintf(stderr, "status_client: cannot connect: %s\n", strerror(errno));
        return 2;
    }
    for (;;) {
        struct pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) {
            fprintf(stderr, "status_client: the stream did not end\n");
            return 3;
        }
        char buffer[4096];
        ssize_t got = read(s, buffer, sizeof buffer);
        if (got < 0) {
            fprintf(stderr, "status_client: read failed: %s\n", strerror(errno));
            return 2;
        }
        if (got == 0)
            return 0;
        fwrite(buffer, 1, (size_t)got, stdout);
        fflush(stdout);
    }
}
