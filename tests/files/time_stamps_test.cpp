// Julian days, the DOS packed date and time, and the octal time text of the file
// information, against known answers and against the C library's own calendar.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "files/file_access.h"
#include "platform/machine/clock.h"

namespace {

uint32_t Packed(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return platform::PackDosDateTime(platform::DosDateTime{
        static_cast<int16_t>(year), static_cast<int16_t>(month), static_cast<int16_t>(day),
        static_cast<int16_t>(hour), static_cast<int16_t>(minute), static_cast<int16_t>(second)});
}

// Seconds since 1970 of a UTC date, by the C library: an oracle independent of Julian days.
uint32_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<uint32_t>(timegm(&t));
}

struct CalendarCase {
    int16_t Year, Month, Day;
    int32_t Julian;
};

const CalendarCase CALENDAR_CASES[] = {
    {1, 1, 1, 1721426},     {1600, 2, 29, 2305507},  {1900, 2, 28, 2415079},  {1900, 3, 1, 2415080},
    {1970, 1, 1, 2440588},  {1980, 1, 1, 2444240},   {2000, 2, 29, 2451604},  {2000, 3, 1, 2451605},
    {2038, 1, 19, 2465443}, {2107, 12, 31, 2490990}, {9999, 12, 31, 5373484},
};

TEST(JulianDayTest, KnownDatesBothWays) {
    for (const CalendarCase& c : CALENDAR_CASES) {
        SCOPED_TRACE(testing::Message() << c.Year << "-" << c.Month << "-" << c.Day);
        EXPECT_EQ(JulianDay(c.Year, c.Month, c.Day), c.Julian);
        int16_t year = 0, month = 0, day = 0;
        CalendarDate(c.Julian, year, month, day);
        EXPECT_EQ(year, c.Year);
        EXPECT_EQ(month, c.Month);
        EXPECT_EQ(day, c.Day);
    }
}

TEST(JulianDayTest, EveryDayFromYearOneAgreesWithTheLibraryCalendar) {
    using namespace std::chrono;
    const int32_t unixEpochJulian = 2440588;
    const sys_days first = year{1} / January / 1;
    const sys_days last = year{9999} / December / 31;
    for (sys_days d = first; d <= last; d += days{1}) {
        const year_month_day date{d};
        const auto y = static_cast<int16_t>(static_cast<int>(date.year()));
        const auto m = static_cast<int16_t>(static_cast<unsigned>(date.month()));
        const auto dd = static_cast<int16_t>(static_cast<unsigned>(date.day()));
        const int32_t expected =
            static_cast<int32_t>(d.time_since_epoch().count()) + unixEpochJulian;
        ASSERT_EQ(JulianDay(y, m, dd), expected) << y << "-" << m << "-" << dd;
        int16_t year = 0, month = 0, day = 0;
        CalendarDate(expected, year, month, day);
        ASSERT_TRUE(year == y && month == m && day == dd) << expected;
    }
}

TEST(DosPackingTest, FieldsLandInTheirBits) {
    EXPECT_EQ(Packed(1990, 1, 1), 0x14210000u);
    EXPECT_EQ(Packed(1980, 1, 1, 23, 59, 58), 0x0021BF7Du);
    const platform::DosDateTime f = platform::UnpackDosDateTime(0x14210000u | 0xBF7Du);
    EXPECT_EQ(f.Year, 1990);
    EXPECT_EQ(f.Month, 1);
    EXPECT_EQ(f.Day, 1);
    EXPECT_EQ(f.Hour, 23);
    EXPECT_EQ(f.Minute, 59);
    EXPECT_EQ(f.Second, 58);
}

TEST(DosPackingTest, OddSecondIsRoundedDownByThePacking) {
    EXPECT_EQ(platform::UnpackDosDateTime(Packed(1990, 6, 15, 10, 20, 31)).Second, 30);
}

// Intended: the packing has no range check, as DOS programs packed dates. 1970 lies before
// the DOS epoch and wraps into the date word 0xEC21, which reads back as 2098-01-01; the
// receiver relies on this value to recognise a file information block without a date.
TEST(DosPackingTest, Year1970WrapsToEC21ReadBackAs2098_Intended) {
    EXPECT_EQ(Packed(1970, 1, 1) >> 16, 0xEC21u);
    const platform::DosDateTime f = platform::UnpackDosDateTime(0xEC210000u);
    EXPECT_EQ(f.Year, 2098);
    EXPECT_EQ(f.Month, 1);
    EXPECT_EQ(f.Day, 1);
}

TEST(DosPackingTest, MonthOutOfRangeSpillsIntoTheYear_Intended) {
    // Month 16 is one year and month 0.
    EXPECT_EQ(Packed(1980, 16, 1), Packed(1981, 0, 1));
}

struct OctalCase {
    uint32_t DosTime;
    const char* Octal;
};

const OctalCase OCTAL_CASES[] = {
    {0x14210000u, "04547516600"},                      // 1990-01-01 00:00:00
    {0x1421A000u, "04547733300"},                      // 1990-01-01 20:00:00 (631224000 s)
    {0x00210000u, "02263523000"},                      // 1980-01-01 00:00:00
    {Packed(2000, 2, 29, 12, 34, 56), "07056736360"},  // a leap day
    {Packed(2037, 12, 31, 23, 59, 58), "017772013576"},
};

TEST(OctalTimeTest, KnownTimesBothWays) {
    for (const OctalCase& c : OCTAL_CASES) {
        SCOPED_TRACE(c.Octal);
        EXPECT_EQ(DosTimeToOctal(c.DosTime), c.Octal);
        EXPECT_EQ(OctalToDosTime(c.Octal), c.DosTime);
    }
}

TEST(OctalTimeTest, UnsignedSecondsReachTo2106) {
    EXPECT_EQ(DosTimeToOctal(Packed(2106, 2, 7, 6, 28, 14)), "037777777776");
    // Two seconds later the count wraps to 0 and is written as the single digit.
    EXPECT_EQ(DosTimeToOctal(Packed(2106, 2, 7, 6, 28, 16)), "0");
}

TEST(OctalTimeTest, ZeroAndEmptyTextAre1970WithTheWrappedDateWord) {
    for (const char* text : {"0", "", "0000"}) {
        SCOPED_TRACE(testing::Message() << '"' << text << '"');
        EXPECT_EQ(OctalToDosTime(text), 0xEC210000u);
    }
}

TEST(OctalTimeTest, OddSecondIsLost) {
    EXPECT_EQ(OctalToDosTime("04547516601"), 0x14210000u);
    EXPECT_EQ(OctalToDosTime("04547516603"), 0x14210001u);
}

TEST(OctalTimeTest, LongTextsWrapIn32Bits) {
    // 2^32 wraps to 0; 2^32 + 4 to four seconds past 1970 (the seconds field holds 2).
    EXPECT_EQ(OctalToDosTime("040000000000"), 0xEC210000u);
    EXPECT_EQ(OctalToDosTime("00000000000040000000004"), 0xEC210002u);
    // Digits are not checked: '8' counts as eight.
    EXPECT_EQ(OctalToDosTime("8"), 0xEC210004u);
}

TEST(OctalTimeTest, EveryDayFrom1980To2037RoundTripsAndCountsUtcSeconds) {
    const int times[][3] = {{0, 0, 0}, {7, 5, 2}, {12, 34, 56}, {23, 59, 58}};
    for (int32_t julian = JulianDay(1980, 1, 1); julian <= JulianDay(2037, 12, 31); ++julian) {
        int16_t year = 0, month = 0, day = 0;
        CalendarDate(julian, year, month, day);
        for (const auto& t : times) {
            const uint32_t dosTime = Packed(year, month, day, t[0], t[1], t[2]);
            const std::string octal = DosTimeToOctal(dosTime);
            ASSERT_EQ(octal[0], '0');
            ASSERT_EQ(std::strtoul(octal.c_str(), nullptr, 8),
                      UtcSeconds(year, month, day, t[0], t[1], t[2]))
                << octal;
            ASSERT_EQ(OctalToDosTime(octal), dosTime) << octal;
        }
    }
}

class SecondsOfDayTest : public testing::Test {
protected:
    void SetUp() override { platform::UseVirtualClock(); }
    void TearDown() override { platform::UseRealClock(); }
};

TEST_F(SecondsOfDayTest, ReadsTheClockAndDropsHundredths) {
    platform::SetVirtualTimeOfDay(1 * 3600 + 2 * 60 + 3);
    EXPECT_EQ(SecondsOfDay(), 3723);
    platform::DelayMs(1990);
    EXPECT_EQ(SecondsOfDay(), 3724);
    platform::SetVirtualTimeOfDay(86399);
    EXPECT_EQ(SecondsOfDay(), 86399);
    platform::DelayMs(1000);
    EXPECT_EQ(SecondsOfDay(), 0);
}

}  // namespace
