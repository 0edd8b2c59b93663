#pragma once

#include <cstddef>
#include <cstdint>

// The kiosk's health record in the shared segment "PvlSharedRegion2", as the
// monitor reads it: 1024 bytes, little-endian, at these offsets.
#define BUS_STOP_STATE_RECORD_VERSION "PvlSharedRegion_Version_2.0"

struct BusStopStateRecord
{
    int32_t writeTime;          // ms since local midnight of the kiosk's last copy
    char versionTag[32];        // BUS_STOP_STATE_RECORD_VERSION, NUL padded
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
    int32_t writeTimeCopy;      // written last, equal to writeTime
};

static_assert(sizeof(BusStopStateRecord) == 1024, "the record is 1024 bytes");
static_assert(offsetof(BusStopStateRecord, versionTag) == 4, "layout");
static_assert(offsetof(BusStopStateRecord, drawStateCount) == 36, "layout");
static_assert(offsetof(BusStopStateRecord, busServiceStateCount) == 40, "layout");
static_assert(offsetof(BusStopStateRecord, speechRecognitionStateCount) == 44, "layout");
static_assert(offsetof(BusStopStateRecord, twoGISStateCount) == 48, "layout");
static_assert(offsetof(BusStopStateRecord, n112StateCount) == 52, "layout");
static_assert(offsetof(BusStopStateRecord, busServiceState) == 57, "layout");
static_assert(offsetof(BusStopStateRecord, speechRecognitionState) == 58, "layout");
static_assert(offsetof(BusStopStateRecord, twoGISState) == 59, "layout");
static_assert(offsetof(BusStopStateRecord, n112State) == 60, "layout");
static_assert(offsetof(BusStopStateRecord, writeTimeCopy) == 1020, "layout");
