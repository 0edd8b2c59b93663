// A holder of a named segment in a process of its own, through the kiosk's
// platform layer: creates the segment, or attaches when a live one exists, as
// the state notifier does; adds one to the 32-bit counter at its start, says
// "held" (or "failed N" with the layer's error), and holds it until its
// standard input ends; then releases it and says "released".
//
//   segment_holder KEY SIZE
#include "platform/NamedSharedMemory.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: segment_holder KEY SIZE\n");
        return 2;
    }
    NamedSharedMemory segment;
    segment.setNativeKey(QString::fromLocal8Bit(argv[1]));
    const int size = std::atoi(argv[2]);
    if (!segment.create(size) && !segment.attach(size)) {
        std::printf("failed %d\n", int(segment.error()));
        return 1;
    }
    __atomic_fetch_add(static_cast<unsigned *>(segment.data()), 1u, __ATOMIC_SEQ_CST);
    std::printf("held\n");
    std::fflush(stdout);

    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    segment.detach();
    std::printf("released\n");
    return 0;
}
