#pragma once

// A stand-in for serial devices with modem lines, for tests only. Linked
// into a test program, it takes the place of the C library's open, close,
// ioctl, tcgetattr, tcsetattr and tcflush for the device files the test has
// made, and hands every other file to the C library. Like the kernel, it
// counts the edges of CTS and DSR (TIOCGICOUNT), and its TIOCMIWAIT wakes
// only on an edge after the wait has begun. The test sets the CTS
// and DSR levels, can make a device vanish or be held by another program,
// and reads back what the code under test did to the port.
//
// Loaded into another program with LD_PRELOAD, it makes the devices named in
// SERIAL_DEVICE_DOUBLE_DEVICES (colon-separated) and, with
// SERIAL_DEVICE_DOUBLE_LOG set, writes each call on them to that file as
// "<device> <call>" lines.
//
// Each open gives a real descriptor (one end of a socket pair whose other
// end the double keeps), so anything the code reads or writes is seen.

#include <pthread.h>
#include <string>
#include <termios.h>
#include <vector>

namespace SerialDeviceDouble {

struct Stats {
    int opens = 0;          // successful opens
    int failedOpens = 0;
    int openNow = 0;        // descriptors open at this moment
    int openFlags = 0;      // flags of the last successful open
    bool exclusive = false; // TIOCEXCL on a descriptor that is open now
    bool dtr = false;
    bool rts = false;
    int statusReads = 0;    // TIOCMGET calls, failed ones included
    int waits = 0;          // TIOCMIWAIT calls
    int waitingNow = 0;     // threads inside TIOCMIWAIT
    unsigned waitMask = 0;  // mask of the last TIOCMIWAIT
    pthread_t waiter{};     // the thread of the last TIOCMIWAIT
    bool haveSettings = false;
    termios settings{};     // what the last tcsetattr applied
    bool flushedBeforeSettings = false;
    bool readOrWritten = false; // any byte taken from or sent to a closed descriptor
    std::vector<std::string> calls; // calls on the port since its last open
};

// Makes a device file that exists for the code under test, with both inputs
// set. Replaces any earlier device of that path.
void addDevice(const std::string &path);
void removeDevice(const std::string &path);

// Sets the inputs at once (one modem event); -1 keeps a level.
void setLines(const std::string &path, int cts, int dsr);
// The input goes cleared and set again before anyone can read the status.
void pulseCts(const std::string &path);
// Schedules a change of the inputs (as setLines) for the moment the next
// call of that kind on the device returns ("TIOCMGET", "TIOCMIWAIT",
// "TIOCGICOUNT"): after the call has looked at the lines and before its
// caller goes on, the window in which two close edges fall.
void setLinesAfterNext(const std::string &path, const std::string &call, int cts, int dsr);
// True while a scheduled change has not been made yet.
bool changePending(const std::string &path);

// The device goes away: open descriptors fail every call with EIO, waits end
// with EIO, and the file no longer opens.
void vanish(const std::string &path);
// Another program has the device: opens fail with EBUSY.
void setHeldElsewhere(const std::string &path, bool held);
// The next `count` status reads fail with EIO.
void failStatusReads(const std::string &path, int count);
// A tty without modem lines (as a pseudo-terminal): TIOCMBIS, TIOCMGET and
// TIOCMIWAIT fail with ENOTTY.
void setNoModemLines(const std::string &path, bool none);

Stats stats(const std::string &path);

// True when the double's functions are the ones the program calls.
bool interposed();

} // namespace SerialDeviceDouble
