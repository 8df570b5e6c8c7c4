#pragma once
// The library's date value, FILETIME and calendar-field conversions, and its own local-to-UTC
// conversion over a Windows-style time-zone record.
#include "basic/query.h" // BasFileTime

#include <cstdint>
#include <ctime>

// Calendar fields of a FILETIME, in the Windows SYSTEMTIME order.
struct BasSystemTime {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

// FILETIME (UTC, 100-ns units since 1601) to calendar fields; false for a time past year 30827.
bool basFileTimeToSystemTime(const BasFileTime* fileTime, BasSystemTime* out);

class CBasicDateTime {
public:
    CBasicDateTime() = default;
    explicit CBasicDateTime(const BasFileTime& fileTime, uint32_t flags = 0) : m_fileTime(fileTime), m_flags(flags) {}
    const BasFileTime& fileTime() const { return m_fileTime; }
    bool toSystemTime(BasSystemTime* out) const { return basFileTimeToSystemTime(&m_fileTime, out); }
    // Clears the whole tm and fills day, month - 1, year - 1900 and the time of day.
    void toTm(struct tm* out) const;
    bool isFlag4() const { return (m_flags >> 4) & 1u; }
    bool isFlag5() const { return (m_flags >> 5) & 1u; }

private:
    BasFileTime m_fileTime;
    [[maybe_unused]] int64_t m_reserved = 0; // kept for the record layout; nothing reads it
    uint32_t m_flags = 0;
};

// The Windows TIME_ZONE_INFORMATION layout (172 bytes): biases in minutes, UTC = local + bias.
// A transition date with wYear 0 is "the wDay-th wDayOfWeek of wMonth" (wDay 5: the last one)
// at wHour:wMinute local time; with wYear set it is that day of month of any year.
struct BasTimeZoneInformation {
    int32_t Bias = 0;
    char16_t StandardName[32] = {};
    BasSystemTime StandardDate;
    int32_t StandardBias = 0;
    char16_t DaylightName[32] = {};
    BasSystemTime DaylightDate;
    int32_t DaylightBias = 0;
};
static_assert(sizeof(BasTimeZoneInformation) == 172, "time-zone record layout");

// Calendar fields to FILETIME; false for fields out of range.
bool basSystemTimeToFileTime(const BasSystemTime* in, BasFileTime* out);
void basClearTimeZone(BasTimeZoneInformation* zone);
// Local time in the zone (or, for null, the system's current zone) to UTC. false with errno
// EINVAL for invalid fields or zone dates.
bool basLocalTimeToUtc(const BasTimeZoneInformation* zone, const BasSystemTime* local, BasSystemTime* utc);
// 1 with the bias for that local time, 0 (errno EINVAL) when the zone's dates are invalid, -1 when
// a transition date cannot be formed.
int basGetZoneBias(const BasTimeZoneInformation* zone, const BasSystemTime* local, int* bias);
