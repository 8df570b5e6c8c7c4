/*
 * Checks conversions between calendar fields, 64-bit file times, UTC and struct tm. The helpers
 * at() and rule() build the inputs, and text() turns results into strings so that a failure prints
 * a readable date. Local time is converted once with explicit zone records and once with the
 * process time zone, which that test changes and restores.
 */
#include "basic/date_time.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Values are narrowed without a check, so impossible dates such as month 13 can be built on
// purpose. The weekday is not set.
BasSystemTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    BasSystemTime t;
    t.wYear = static_cast<uint16_t>(y);
    t.wMonth = static_cast<uint16_t>(mo);
    t.wDay = static_cast<uint16_t>(d);
    t.wHour = static_cast<uint16_t>(h);
    t.wMinute = static_cast<uint16_t>(mi);
    t.wSecond = static_cast<uint16_t>(s);
    return t;
}

// Describes a yearly change, not a date: wDay holds the week of the month, with 5 for the last
// one, and weekday 0 is Sunday.
BasSystemTime rule(int month, int week, int dayOfWeek, int hour)
{
    BasSystemTime t;
    t.wMonth = static_cast<uint16_t>(month);
    t.wDay = static_cast<uint16_t>(week);
    t.wDayOfWeek = static_cast<uint16_t>(dayOfWeek);
    t.wHour = static_cast<uint16_t>(hour);
    return t;
}

std::string text(const BasSystemTime& t)
{
    // Six 16-bit values of up to five digits, five separators and the terminator need 36
    // characters at most.
    char b[40];
    std::snprintf(b, sizeof(b), "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return b;
}

TEST(DateTime, FileTimeRoundTrip)
{
    // The start of the file time count, the Unix epoch, a leap day and the last second of the
    // highest year used here.
    for (const auto& t : {at(1601, 1, 1), at(1970, 1, 1), at(2024, 2, 29, 23, 59, 59), at(30827, 12, 31, 23, 59, 59)}) {
        BasFileTime ft;
        ASSERT_TRUE(basSystemTimeToFileTime(&t, &ft)) << text(t);
        BasSystemTime back;
        ASSERT_TRUE(basFileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(text(back), text(t));
    }
    BasFileTime epoch;
    const BasSystemTime e = at(1970, 1, 1);
    ASSERT_TRUE(basSystemTimeToFileTime(&e, &epoch));
    // The 134774 days from 1601 to 1970, counted in units of 100 nanoseconds.
    EXPECT_EQ((uint64_t(epoch.dwHighDateTime) << 32) | epoch.dwLowDateTime, 116444736000000000ULL);
    // Each breaks one rule: no leap day in 2023, a year before 1601, month 13, hour 24.
    for (const auto& bad : {at(2023, 2, 29), at(1600, 12, 31), at(2024, 13, 1), at(2024, 1, 1, 24)}) {
        BasFileTime ft;
        EXPECT_FALSE(basSystemTimeToFileTime(&bad, &ft)) << text(bad);
    }
    BasFileTime huge;
    // The top bit makes the value negative as a signed 64-bit number, and the conversion refuses
    // it.
    huge.dwHighDateTime = 0x80000000u;
    BasSystemTime out;
    EXPECT_FALSE(basFileTimeToSystemTime(&huge, &out));
}

TEST(DateTime, LocalToUtcWithAZoneRecord)
{
    BasTimeZoneInformation central;
    basClearTimeZone(&central);
    // Bias is in minutes and is added to local time to get UTC: -60 in winter, -60 - 60 = -120 in
    // summer.
    central.Bias = -60;
    central.DaylightBias = -60;
    central.DaylightDate = rule(3, 5, 0, 2);  // last Sunday of March, 02:00
    central.StandardDate = rule(10, 5, 0, 3); // last Sunday of October, 03:00
    BasTimeZoneInformation sydney;
    basClearTimeZone(&sydney);
    // Daylight time starts in October and ends in April, so it runs across the new year. In
    // January the total is -660 minutes and 12:00 becomes 01:00.
    sydney.Bias = -600;
    sydney.DaylightBias = -60;
    sydney.DaylightDate = rule(10, 1, 0, 2); // first Sunday of October
    sydney.StandardDate = rule(4, 1, 0, 3);  // first Sunday of April
    BasTimeZoneInformation fixed;
    basClearTimeZone(&fixed);
    // With no change dates the bias of 300 holds all year; 22:00 on the last day of December moves
    // into the next year.
    fixed.Bias = 300;

    // The rows at 01:59 and 02:00 show that a change counts from its exact minute: the first still
    // uses -60, the second -120. At 03:00 in October the winter bias is already back.
    const struct {
        const BasTimeZoneInformation* zone;
        BasSystemTime local;
        const char* utc;
    } cases[] = {
        {&central, at(2026, 1, 15, 12), "2026-01-15 11:00:00"},
        {&central, at(2026, 7, 1, 12), "2026-07-01 10:00:00"},
        {&central, at(2026, 3, 29, 1, 59), "2026-03-29 00:59:00"},
        {&central, at(2026, 3, 29, 2, 0), "2026-03-29 00:00:00"},
        {&central, at(2026, 10, 25, 3, 0), "2026-10-25 02:00:00"},
        {&sydney, at(2026, 1, 10, 12), "2026-01-10 01:00:00"},
        {&sydney, at(2026, 7, 10, 12), "2026-07-10 02:00:00"},
        {&fixed, at(2026, 12, 31, 22), "2027-01-01 03:00:00"},
    };
    for (const auto& c : cases) {
        BasSystemTime utc;
        ASSERT_TRUE(basLocalTimeToUtc(c.zone, &c.local, &utc)) << text(c.local);
        EXPECT_EQ(text(utc), c.utc) << text(c.local);
    }

    // One change date without the other is an invalid zone, reported by a 0 result and EINVAL.
    // Clearing errno first proves that this call set it.
    BasTimeZoneInformation broken = central;
    broken.StandardDate.wMonth = 0;
    int bias = 0;
    errno = 0;
    const BasSystemTime noon = at(2026, 7, 1, 12);
    EXPECT_EQ(basGetZoneBias(&broken, &noon, &bias), 0);
    EXPECT_EQ(errno, EINVAL);
    BasSystemTime utc;
    EXPECT_FALSE(basLocalTimeToUtc(&broken, &noon, &utc));
    EXPECT_EQ(basGetZoneBias(&central, &noon, &bias), 1);
    EXPECT_EQ(bias, -120);
}

TEST(DateTime, LocalToUtcInTheSystemZone)
{
    const char* old = std::getenv("TZ");
    // Copied because changing TZ can invalidate the pointer that getenv() returned.
    const std::string saved = old ? old : "";
    // POSIX counts the offset westward, so -1 is one hour ahead of UTC. The rules are the last
    // Sundays of March and October, at the default 02:00 and at 03:00.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    const BasSystemTime summer = at(2026, 7, 1, 12), winter = at(2026, 1, 15, 12);
    BasSystemTime a, b;
    const bool okA = basLocalTimeToUtc(nullptr, &summer, &a), okB = basLocalTimeToUtc(nullptr, &winter, &b);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    // Checked after TZ is restored, since a failed ASSERT returns at once and would leave later
    // tests in the wrong zone.
    ASSERT_TRUE(okA && okB);
    EXPECT_EQ(text(a), "2026-07-01 10:00:00");
    EXPECT_EQ(text(b), "2026-01-15 11:00:00");
}

TEST(DateTime, ToTmAndFlags)
{
    const BasSystemTime t = at(2024, 2, 29, 13, 14, 15);
    BasFileTime ft;
    ASSERT_TRUE(basSystemTimeToFileTime(&t, &ft));
    CBasicDateTime d(ft, 0x30);
    struct tm out;
    d.toTm(&out);
    // struct tm counts years from 1900 and months from 0, so 2024 is 124 and February is 1.
    EXPECT_EQ(out.tm_year, 124);
    EXPECT_EQ(out.tm_mon, 1);
    EXPECT_EQ(out.tm_mday, 29);
    EXPECT_EQ(out.tm_hour, 13);
    // toTm() gives 0 here although this day was a Thursday, which would be 4; do not take the
    // weekday from its result.
    EXPECT_EQ(out.tm_wday, 0);
    // Flag 4 is bit 0x10 and flag 5 is bit 0x20, so 0x30 sets both and 0x10 leaves flag 5 clear.
    EXPECT_TRUE(d.isFlag4() && d.isFlag5());
    EXPECT_FALSE(CBasicDateTime(ft, 0x10).isFlag5());
}

} // namespace
