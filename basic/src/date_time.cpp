/*
 * Converts between 100-ns ticks since 1601, calendar fields and struct tm, and turns local times
 * into UTC by a given time zone or by the system's. Both directions pass through day numbers
 * counted from 1970, which two helpers map to and from calendar dates. Time zone rules are
 * compared in minutes since 1601, obtained through the same conversion, which also rejects invalid
 * fields.
 */
#include "basic/date_time.h"

#include <cerrno>
#include <cstring>

namespace {

// 369 years of 365 days plus 89 leap days.
constexpr int64_t kDaysFrom1601To1970 = 134774;

// Days since 1970-01-01 to a proleptic Gregorian date.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    // Moves the origin to 1 March of year 0. With years starting in March the leap day comes last,
    // and one formula fits all months. For z = 0 the steps give era 4, doe 135080, yoe 369, doy
    // 306 and mp 10, which is 1 January 1970 once the year is raised at the end.
    z += 719468;
    // Division truncates towards zero, so negative days are moved down first to round to the era
    // before; 146097 is the number of days in 400 years.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Every five months from March on, as far as they go, span 153 days (31+30+31+30+31), and the
    // rounding here places the 30-day months correctly.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        ++y;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // January and February count as the last months of the previous March-based year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isLeap(unsigned y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12, as it indexes the table; callers check it beforehand.
unsigned daysInMonth(unsigned y, unsigned m)
{
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Minutes since 1601 of a local time; false for invalid fields.
bool minutesOf(const BasSystemTime& t, int64_t& minutes)
{
    BasFileTime ft;
    if (!basSystemTimeToFileTime(&t, &ft))
        return false;
    const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // A minute has 600000000 ticks; seconds are cut off.
    minutes = static_cast<int64_t>(ticks / 600000000ULL);
    return true;
}

// The transition of the given year, in minutes since 1601.
bool transitionMinutes(const BasSystemTime& rule, unsigned year, int64_t& minutes)
{
    BasSystemTime t;
    t.wYear = static_cast<uint16_t>(year);
    t.wMonth = rule.wMonth;
    t.wHour = rule.wHour;
    t.wMinute = rule.wMinute;
    if (rule.wMonth < 1 || rule.wMonth > 12)
        return false;
    // A rule with a year names a day of the month, which is applied to the year asked for. Without
    // one, wDay is the week from 1 to 5 and wDayOfWeek counts from Sunday as 0.
    if (rule.wYear != 0) {
        t.wDay = rule.wDay;
    } else {
        if (rule.wDay < 1 || rule.wDay > 5 || rule.wDayOfWeek > 6)
            return false;
        const int64_t first = daysFromCivil(year, rule.wMonth, 1);
        const unsigned firstDow = static_cast<unsigned>(((first % 7) + 7 + 4) % 7); // 1970-01-01 was a Thursday
        // For the second Sunday of March 2024, the 1st is a Friday (5), so the day is 1 + 2 + 7 =
        // 10. The fifth Sunday of April 2024 first gives 35, which the loop below brings back to
        // 28.
        unsigned day = 1 + (rule.wDayOfWeek + 7 - firstDow) % 7 + 7 * (rule.wDay - 1u);
        while (day > daysInMonth(year, rule.wMonth))
            day -= 7; // week 5 means the last one
        t.wDay = static_cast<uint16_t>(day);
    }
    return minutesOf(t, minutes);
}

} // namespace

bool basFileTimeToSystemTime(const BasFileTime* fileTime, BasSystemTime* out)
{
    if (!fileTime || !out)
        return false;
    const uint64_t ticks = (static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    if (ticks >> 63)
        return false;
    const uint64_t totalMs = ticks / 10000;
    const uint64_t totalSec = totalMs / 1000;
    const int64_t days = static_cast<int64_t>(totalSec / 86400);
    const uint64_t secOfDay = totalSec % 86400;
    int64_t y;
    unsigned m, d;
    civilFromDays(days - kDaysFrom1601To1970, y, m, d);
    // Ticks below 2^63 reach into the year 30828, so this limit is needed besides the one above.
    // Nothing has been written to out yet, so a failure leaves it as it was.
    if (y > 30827)
        return false;
    out->wYear = static_cast<uint16_t>(y);
    out->wMonth = static_cast<uint16_t>(m);
    out->wDay = static_cast<uint16_t>(d);
    out->wDayOfWeek = static_cast<uint16_t>((days + 1) % 7); // 1601-01-01 was a Monday
    out->wHour = static_cast<uint16_t>(secOfDay / 3600);
    out->wMinute = static_cast<uint16_t>(secOfDay % 3600 / 60);
    out->wSecond = static_cast<uint16_t>(secOfDay % 60);
    out->wMilliseconds = static_cast<uint16_t>(totalMs % 1000);
    return true;
}

void CBasicDateTime::toTm(struct tm* out) const
{
    if (!out)
        return;
    std::memset(out, 0, sizeof(*out));
    BasSystemTime st;
    toSystemTime(&st);
    // struct tm counts months from 0 and years from 1900; fields not set here stay 0.
    out->tm_sec = st.wSecond;
    out->tm_min = st.wMinute;
    out->tm_hour = st.wHour;
    out->tm_mday = st.wDay;
    out->tm_mon = st.wMonth - 1;
    out->tm_year = st.wYear - 1900;
}

bool basSystemTimeToFileTime(const BasSystemTime* in, BasFileTime* out)
{
    // The month is tested before the day, because daysInMonth() would otherwise read outside its
    // table. The lower year limit keeps the day count from 1601 at 0 or more, so it can be made
    // unsigned below.
    if (!in || !out || in->wYear < 1601 || in->wYear > 30827 || in->wMonth < 1 || in->wMonth > 12 || in->wDay < 1 ||
        in->wDay > daysInMonth(in->wYear, in->wMonth) || in->wHour > 23 || in->wMinute > 59 || in->wSecond > 59 ||
        in->wMilliseconds > 999)
        return false;
    const int64_t days = daysFromCivil(in->wYear, in->wMonth, in->wDay) + kDaysFrom1601To1970;
    const uint64_t ms = ((static_cast<uint64_t>(days) * 86400 + in->wHour * 3600u + in->wMinute * 60u + in->wSecond) *
                         1000) + in->wMilliseconds;
    const uint64_t ticks = ms * 10000;
    out->dwLowDateTime = static_cast<uint32_t>(ticks);
    out->dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
    return true;
}

void basClearTimeZone(BasTimeZoneInformation* zone)
{
    if (zone)
        std::memset(static_cast<void*>(zone), 0, sizeof(*zone));
}

// The bias is the number of minutes to add to local time to get UTC. Returns 1 when it is set, 0
// with errno EINVAL for unusable arguments or rules, and -1 when a date cannot be converted; bias
// is written only with 1.
int basGetZoneBias(const BasTimeZoneInformation* zone, const BasSystemTime* local, int* bias)
{
    if (!zone || !local || !bias) {
        errno = EINVAL;
        return 0;
    }
    int result = zone->Bias;
    if (zone->DaylightDate.wMonth != 0) {
        if (zone->StandardDate.wMonth == 0 || zone->DaylightDate.wDay < 1 || zone->DaylightDate.wDay > 5 ||
            zone->StandardDate.wDay < 1 || zone->StandardDate.wDay > 5) {
            errno = EINVAL;
            return 0;
        }
        int64_t now, daylightStart, standardStart;
        if (!minutesOf(*local, now) || !transitionMinutes(zone->DaylightDate, local->wYear, daylightStart) ||
            !transitionMinutes(zone->StandardDate, local->wYear, standardStart))
            return -1;
        // Southern zones start daylight time late in the year and end it early in the next.
        const bool daylight = daylightStart <= standardStart ? (now >= daylightStart && now < standardStart)
                                                             : (now >= daylightStart || now < standardStart);
        // With Bias -60 and DaylightBias -60, a summer time gets -120, so 12:00 local is 10:00
        // UTC.
        result += daylight ? zone->DaylightBias : zone->StandardBias;
    } else if (zone->StandardDate.wMonth != 0) {
        result += zone->StandardBias;
    }
    *bias = result;
    return 1;
}

bool basLocalTimeToUtc(const BasTimeZoneInformation* zone, const BasSystemTime* local, BasSystemTime* utc)
{
    if (!local || !utc) {
        errno = EINVAL;
        return false;
    }
    BasFileTime ft;
    if (!basSystemTimeToFileTime(local, &ft)) {
        errno = EINVAL;
        return false;
    }
    int64_t biasMinutes = 0;
    if (zone) {
        int bias = 0;
        if (basGetZoneBias(zone, local, &bias) != 1)
            return false;
        biasMinutes = bias;
    } else {
        // The system's zone: let the C library apply its rules to the local time.
        struct tm t {};
        t.tm_year = local->wYear - 1900;
        t.tm_mon = local->wMonth - 1;
        t.tm_mday = local->wDay;
        t.tm_hour = local->wHour;
        t.tm_min = local->wMinute;
        t.tm_sec = local->wSecond;
        t.tm_isdst = -1;
        // timegm reads the fields as UTC and mktime reads them as local time, so the difference is
        // the bias. One hour ahead of UTC, 12:00 local is 11:00 UTC: the difference is -3600
        // seconds and the bias -60.
        const time_t asUtc = timegm(&t);
        struct tm copy = t;
        // timegm may have settled the daylight flag; -1 lets mktime decide it by the zone's rules.
        copy.tm_isdst = -1;
        const time_t real = mktime(&copy);
        if (asUtc == static_cast<time_t>(-1) || real == static_cast<time_t>(-1)) {
            errno = EINVAL;
            return false;
        }
        biasMinutes = static_cast<int64_t>(real - asUtc) / 60;
    }
    const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    const int64_t shifted = static_cast<int64_t>(ticks) + biasMinutes * 600000000LL;
    if (shifted < 0) {
        errno = EINVAL;
        return false;
    }
    BasFileTime out;
    out.dwLowDateTime = static_cast<uint32_t>(shifted);
    out.dwHighDateTime = static_cast<uint32_t>(static_cast<uint64_t>(shifted) >> 32);
    // This is the last read of local before utc is written, so both may point to the same object.
    const uint16_t ms = local->wMilliseconds;
    if (!basFileTimeToSystemTime(&out, utc))
        return false;
    utc->wMilliseconds = ms;
    return true;
}
