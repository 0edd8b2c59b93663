#pragma once

#include <cstddef>
#include <cstdint>

// The kiosk's health record as the watchdog reads it from shared memory.
// Every offset below is part of that interface; the asserts keep them fixed.
// Integers are little-endian, as the x86 target stores them.
struct BusStopStateRecord
{
    int32_t writeTime;          // ms since local midnight of the last copy
    char versionTag[32];        // "PvlSharedRegion_Version_2.0", NUL padded
    uint32_t drawStateCount;
    uint32_t busServiceStateCount;
    uint32_t speechRecognitionStateCount;
    uint32_t twoGISStateCount;
    uint32_t n112StateCount;
    int8_t drawState;
    int8_t busServiceState;
    int8_t speechRecognitionState;
    int8_t twoGISState;
    int8_t n112State;
    uint8_t reserved[959];
    int32_t writeTimeCopy;      // equal to writeTime once a copy is complete
};

static_assert(sizeof(BusStopStateRecord) == 1024, "the record is 1024 bytes");
static_assert(offsetof(BusStopStateRecord, versionTag) == 4, "layout");
static_assert(offsetof(BusStopStateRecord, drawStateCount) == 36, "layout");
static_assert(offsetof(BusStopStateRecord, n112StateCount) == 52, "layout");
static_assert(offsetof(BusStopStateRecord, drawState) == 56, "layout");
static_assert(offsetof(BusStopStateRecord, n112State) == 60, "layout");
static_assert(offsetof(BusStopStateRecord, reserved) == 61, "layout");
static_assert(offsetof(BusStopStateRecord, writeTimeCopy) == 1020, "layout");
