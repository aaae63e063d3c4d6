// The packed DOS date and time, and its meeting with the host's clock.
#include <ctime>

#include "platform/dos/dos.h"

namespace platform {

namespace {

constexpr int DOS_EPOCH_YEAR = 1980;
constexpr int DOS_LAST_YEAR = 2107;  // the 7-bit year field ends here

// Bit positions of the packed fields.
constexpr int YEAR_SHIFT = 9;    // date word: bits 15-9
constexpr int MONTH_SHIFT = 5;   // date word: bits 8-5
constexpr int HOUR_SHIFT = 11;   // time word: bits 15-11
constexpr int MINUTE_SHIFT = 5;  // time word: bits 10-5
constexpr uint16_t MONTH_MASK = 0x0F;
constexpr uint16_t DAY_MASK = 0x1F;
constexpr uint16_t MINUTE_MASK = 0x3F;
constexpr uint16_t HALF_SECOND_MASK = 0x1F;

}  // namespace

uint32_t PackDosDateTime(const DosDateTime& f) {
    // Computed wide and then cut to 16 bits, which is exactly the wrap-around of 16-bit
    // arithmetic without its undefined overflow.
    const auto date = static_cast<uint16_t>((f.Year - DOS_EPOCH_YEAR) * 512 + f.Month * 32 + f.Day);
    const auto time = static_cast<uint16_t>(f.Hour * 2048 + f.Minute * 32 + f.Second / 2);
    return (static_cast<uint32_t>(date) << 16) | time;
}

DosDateTime UnpackDosDateTime(uint32_t packed) {
    const auto date = static_cast<uint16_t>(packed >> 16);
    const auto time = static_cast<uint16_t>(packed & 0xFFFF);
    DosDateTime f;
    f.Year = static_cast<int16_t>((date >> YEAR_SHIFT) + DOS_EPOCH_YEAR);
    f.Month = static_cast<int16_t>((date >> MONTH_SHIFT) & MONTH_MASK);
    f.Day = static_cast<int16_t>(date & DAY_MASK);
    f.Hour = static_cast<int16_t>(time >> HOUR_SHIFT);
    f.Minute = static_cast<int16_t>((time >> MINUTE_SHIFT) & MINUTE_MASK);
    f.Second = static_cast<int16_t>((time & HALF_SECOND_MASK) * 2);
    return f;
}

uint32_t DosTimeFromHost(time_t hostTime) {
    struct tm local = {};
    if (localtime_r(&hostTime, &local) == nullptr) return PackDosDateTime(DosDateTime{});
    const int year = local.tm_year + 1900;
    if (year < DOS_EPOCH_YEAR) return PackDosDateTime(DosDateTime{});
    if (year > DOS_LAST_YEAR)
        return PackDosDateTime(DosDateTime{DOS_LAST_YEAR, 12, 31, 23, 59, 58});
    DosDateTime f;
    f.Year = static_cast<int16_t>(year);
    f.Month = static_cast<int16_t>(local.tm_mon + 1);
    f.Day = static_cast<int16_t>(local.tm_mday);
    f.Hour = static_cast<int16_t>(local.tm_hour);
    f.Minute = static_cast<int16_t>(local.tm_min);
    // A leap second (60) would spill into the minute field.
    f.Second = static_cast<int16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    return PackDosDateTime(f);
}

bool HostTimeFromDos(uint32_t packed, time_t& hostTime) {
    const DosDateTime f = UnpackDosDateTime(packed);
    struct tm local = {};
    local.tm_year = f.Year - 1900;
    local.tm_mon = f.Month - 1;
    local.tm_mday = f.Day;
    local.tm_hour = f.Hour;
    local.tm_min = f.Minute;
    local.tm_sec = f.Second;
    local.tm_isdst = -1;  // let the zone's rules say whether summer time applied then
    const time_t result = mktime(&local);
    // Every packed year is 1980 or later, so -1 can only be mktime's failure.
    if (result == static_cast<time_t>(-1)) return false;
    hostTime = result;
    return true;
}

}  // namespace platform
