// A stand-in of the kiosk for the watchdog's tests.
//
//   record_writer serve   reads commands from standard input, one a line, and
//                         answers each with "ok" (or "ok ID" for a window):
//     create              creates (or attaches to) the health segment
//                         "PvlSharedRegion2" through the kiosk's own layer, so
//                         under its holder convention, with the record a
//                         kiosk writes at start
//     stamp N             writeTime and writeTimeCopy = N
//     torn N M            writeTime = N, writeTimeCopy = M
//     beat                a kiosk's copy with a new frame drawn: the stamp
//                         moves on by 2000 and drawStateCount by one
//     tick                a copy with nothing drawn: only the stamp moves on
//     report CH V         one report of channel CH (draw, bus, speech, gis,
//                         call): its count up by one, its state byte V, and
//                         the stamp moves on as in tick
//     count CH N          the channel's count = N
//     state CH V          the channel's state byte = V (low 8 bits)
//     tag TEXT            versionTag = TEXT (the rest of the line), NUL padded
//     window TITLE        opens a mapped top-level window titled TITLE (the
//                         rest of the line; in double quotes when it has
//                         blanks at its ends); answers its id
//     flicker N           N times: the segment's object cut to 0 bytes and
//                         grown back to the record's size, then the record
//                         copied in again, as a holder that resizes it would
//     release             lets go of the segment
//   Every change of the record copies it whole into the segment, first byte
//   to last, as the kiosk does.
//
//   record_writer         (no arguments, as the watchdog launches a kiosk)
//                         appends its process id to the file "launches" in
//                         its current directory and ends.
#include "BusStopStateRecord.h"
#include "platform/NamedSharedMemory.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

BusStopStateRecord record;
NamedSharedMemory segment;
Display *display = nullptr;

void publish()
{
    if (!segment.isAttached())
        return;
    const auto *from = reinterpret_cast<const volatile char *>(&record);
    auto *to = static_cast<volatile char *>(segment.data());
    for (size_t i = 0; i < sizeof record; ++i)
        to[i] = from[i];
}

void setStamp(int32_t stamp)
{
    record.writeTime = stamp;
    record.writeTimeCopy = stamp;
}

struct Channel
{
    uint32_t *count;
    int8_t *state;
};

bool channel(const std::string &name, Channel &out)
{
    const std::map<std::string, Channel> channels = {
        {"draw", {&record.drawStateCount, &record.drawState}},
        {"bus", {&record.busServiceStateCount, &record.busServiceState}},
        {"speech", {&record.speechRecognitionStateCount, &record.speechRecognitionState}},
        {"gis", {&record.twoGISStateCount, &record.twoGISState}},
        {"call", {&record.n112StateCount, &record.n112State}},
    };
    const auto it = channels.find(name);
    if (it == channels.end())
        return false;
    out = it->second;
    return true;
}

std::string restOf(const std::string &line, const std::string &command)
{
    return line.size() > command.size() + 1 ? line.substr(command.size() + 1) : std::string();
}

unsigned long openWindow(const std::string &title)
{
    if (!display)
        display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 100, 0,
                                              0, WhitePixel(display, DefaultScreen(display)));
    XStoreName(display, window, title.c_str());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(title.data()), int(title.size()));
    XMapWindow(display, window);
    XSync(display, False);
    return window;
}

bool run(const std::string &line, std::string &answer)
{
    std::istringstream in(line);
    std::string command;
    in >> command;
    Channel ch;
    std::string name;
    long value = 0, second = 0;
    if (command == "create") {
        segment.setNativeKey(QStringLiteral("PvlSharedRegion2"));
        if (!segment.create(int(sizeof record)) && !segment.attach(int(sizeof record)))
            return false;
        std::memset(&record, 0, sizeof record);
        std::strcpy(record.versionTag, "PvlSharedRegion_Version_2.0");
        setStamp(1000);
        record.speechRecognitionState = 1;
        record.twoGISState = 1;
        record.n112State = 1;
    } else if (command == "stamp" && in >> value) {
        setStamp(int32_t(value));
    } else if (command == "torn" && in >> value >> second) {
        record.writeTime = int32_t(value);
        record.writeTimeCopy = int32_t(second);
    } else if (command == "beat") {
        setStamp(record.writeTime + 2000);
        ++record.drawStateCount;
    } else if (command == "tick") {
        setStamp(record.writeTime + 2000);
    } else if (command == "report" && in >> name >> value && channel(name, ch)) {
        ++*ch.count;
        *ch.state = int8_t(value);
        setStamp(record.writeTime + 2000);
    } else if (command == "count" && in >> name >> value && channel(name, ch)) {
        *ch.count = uint32_t(value);
    } else if (command == "state" && in >> name >> value && channel(name, ch)) {
        *ch.state = int8_t(value);
    } else if (command == "tag") {
        const std::string tag = restOf(line, command);
        std::memset(record.versionTag, 0, sizeof record.versionTag);
        std::memcpy(record.versionTag, tag.data(), std::min(tag.size(), sizeof record.versionTag));
    } else if (command == "window") {
        std::string title = restOf(line, command);
        if (title.size() >= 2 && title.front() == '"' && title.back() == '"')
            title = title.substr(1, title.size() - 2);
        const unsigned long id = openWindow(title);
        if (!id)
            return false;
        answer = "ok " + std::to_string(id);
        return true;
    } else if (command == "flicker" && in >> value) {
        // A descriptor of its own on the object this writer holds; its
        // mapping is written only while the object is whole again.
        const int fd = shm_open("/PvlSharedRegion2", O_RDWR | O_NONBLOCK, 0);
        if (fd < 0 || !segment.isAttached())
            return false;
        bool resized = true;
        for (long round = 0; round < value && resized; ++round) {
            resized = ftruncate(fd, 0) == 0 && ftruncate(fd, off_t(sizeof record)) == 0;
            if (resized)
                publish();
        }
        close(fd);
        if (!resized)
            return false;
        answer = "ok";
        return true;
    } else if (command == "release") {
        segment.detach();
        answer = "ok";
        return true;
    } else {
        return false;
    }
    publish();
    answer = "ok";
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        const int fd = open("launches", O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0)
            return 1;
        const std::string line = std::to_string(getpid()) + "\n";
        const bool written = write(fd, line.data(), line.size()) == ssize_t(line.size());
        close(fd);
        return written ? 0 : 1;
    }
    if (std::strcmp(argv[1], "serve") != 0) {
        std::fprintf(stderr, "usage: record_writer [serve]\n");
        return 2;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string answer;
        if (!run(line, answer))
            answer = "failed " + line;
        std::cout << answer << std::endl;
    }
    segment.detach();
    return 0;
}
