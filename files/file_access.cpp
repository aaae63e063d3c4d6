// File support for the sessions: booleans over the DOS file services, and the DOS packed
// time <-> octal seconds since 1970 by way of Julian day numbers.
#include "files/file_access.h"

#include <cstdint>

#include "platform/machine/clock.h"

namespace {

constexpr int32_t JULIAN_DAY_BEFORE_YEAR_ZERO_MARCH = 1721119;  // day 0 of the March-based count
constexpr int32_t UNIX_EPOCH_JULIAN_DAY = 2440588;              // 1970-01-01
constexpr int32_t DAYS_PER_400_YEARS = 146097;
constexpr int32_t DAYS_PER_4_YEARS = 1461;
constexpr int32_t SECONDS_PER_DAY = 86400;
constexpr size_t MAX_TEXT = 255;
// Positions and sizes in the protocol are signed 32-bit: no file may reach past this.
constexpr uint64_t LARGEST_FILE = INT32_MAX;

platform::DosStatus LastFailure = platform::doserr::NONE;
// Not a DOS error: the file would pass LARGEST_FILE. Kept as the last failure all the same,
// so that the reason given is this one and never an earlier operation's.
constexpr platform::DosStatus PAST_LARGEST_FILE = 0xFFFF;

bool Succeeded(platform::DosStatus status) {
    if (status != platform::doserr::NONE) LastFailure = status;
    return status == platform::doserr::NONE;
}

bool PastLargestFile() {
    LastFailure = PAST_LARGEST_FILE;
    return false;
}

}  // namespace

int32_t SecondsOfDay() {
    const platform::TimeOfDay now = platform::CurrentTimeOfDay();
    return static_cast<int32_t>(now.Hour) * 3600 + now.Minute * 60 + now.Second;
}

int32_t JulianDay(int16_t year, int16_t month, int16_t day) {
    // Counting from March puts the leap day at the end of the year.
    if (month <= 2) {
        year = static_cast<int16_t>(year - 1);
        month = static_cast<int16_t>(month + 12);
    }
    month = static_cast<int16_t>(month - 3);
    const auto century = static_cast<int16_t>(year / 100);
    const auto yearOfCentury = static_cast<int16_t>(year % 100);
    // Shifts, not divisions: they round down for the years before 0 as well.
    const int32_t centuryDays = (DAYS_PER_400_YEARS * static_cast<int32_t>(century)) >> 2;
    const int32_t yearDays = (DAYS_PER_4_YEARS * static_cast<int32_t>(yearOfCentury)) >> 2;
    const auto monthDays = static_cast<int16_t>(static_cast<int16_t>(153 * month + 2) / 5);
    return centuryDays + yearDays + monthDays + day + JULIAN_DAY_BEFORE_YEAR_ZERO_MARCH;
}

void CalendarDate(int32_t julianDay, int16_t& year, int16_t& month, int16_t& day) {
    // Wrapping 32-bit arithmetic, whatever day number comes in.
    const auto j = static_cast<int32_t>(
        4u * (static_cast<uint32_t>(julianDay) - JULIAN_DAY_BEFORE_YEAR_ZERO_MARCH) - 1u);
    const int32_t centuries = j / DAYS_PER_400_YEARS;
    int32_t d = (j % DAYS_PER_400_YEARS) | 3;
    int32_t yearOfCentury = d / DAYS_PER_4_YEARS;
    d = ((d % DAYS_PER_4_YEARS) + 4) / 4;
    const int32_t v = 5 * d - 3;
    int32_t m = v / 153;
    day = static_cast<int16_t>(static_cast<int16_t>((v % 153) + 5) / 5);
    if (m >= 10) {  // January and February belong to the next calendar year
        yearOfCentury += 1;
        m -= 12;
    }
    month = static_cast<int16_t>(m + 3);
    year = static_cast<int16_t>(100 * centuries + yearOfCentury);
}

std::string DosTimeToOctal(uint32_t dosTime) {
    const platform::DosDateTime f = platform::UnpackDosDateTime(dosTime);
    const auto days =
        static_cast<uint32_t>(JulianDay(f.Year, f.Month, f.Day) - UNIX_EPOCH_JULIAN_DAY);
    // Unsigned: times up to 2106 still come out right, and the product keeps its low 32 bits.
    uint32_t seconds =
        days * SECONDS_PER_DAY + static_cast<uint32_t>(f.Hour * 3600 + f.Minute * 60 + f.Second);
    std::string digits;
    while (seconds != 0 && digits.size() < MAX_TEXT) {
        digits.insert(digits.begin(), static_cast<char>('0' + (seconds & 7)));
        seconds >>= 3;
    }
    return "0" + digits;
}

uint32_t OctalToDosTime(const std::string& octal) {
    uint32_t value = 0;
    for (const char c : octal) {
        value = value * 8u + static_cast<uint32_t>(static_cast<unsigned char>(c) - '0');
    }
    // Signed from here on: 2^31 and above (from 2038) fall before 1970 and mean nothing.
    const auto seconds = static_cast<int32_t>(value);
    platform::DosDateTime f;
    CalendarDate(seconds / SECONDS_PER_DAY + UNIX_EPOCH_JULIAN_DAY, f.Year, f.Month, f.Day);
    int32_t rest = seconds % SECONDS_PER_DAY;
    f.Hour = static_cast<int16_t>(rest / 3600);
    rest %= 3600;
    f.Minute = static_cast<int16_t>(rest / 60);
    f.Second = static_cast<int16_t>(rest % 60);
    return platform::PackDosDateTime(f);
}

namespace {

// A file this long would run the protocol's positions past their range: it is closed again.
bool CheckedLength(DosFileHandle& file) {
    uint64_t length = 0;
    if (!Succeeded(platform::DosFileLength(file, length))) {
        platform::DosClose(file);
        return false;
    }
    if (length <= LARGEST_FILE) return true;
    platform::DosClose(file);
    return PastLargestFile();
}

}  // namespace

bool OpenForRead(DosFileHandle& file, const std::string& path) {
    return Succeeded(platform::DosOpen(path, file)) && CheckedLength(file);
}

std::string LastFileProblem() {
    namespace e = platform::doserr;
    switch (LastFailure) {
        case e::NONE:
            return "";
        case e::FILE_NOT_FOUND:
            return "no such file or directory";
        case e::PATH_NOT_FOUND:
            return "no such directory";
        case e::TOO_MANY_OPEN_FILES:
            return "too many open files";
        case e::ACCESS_DENIED:
            return "permission denied";
        case e::DISK_FULL:
            return "disk full";
        case e::WRITE_FAULT:
            return "write fault";
        case e::READ_FAULT:
            return "read fault";
        case PAST_LARGEST_FILE:
            return "it would be 2 GiB or longer, past what a position can say";
        default:
            return "DOS error " + std::to_string(LastFailure);
    }
}

bool CreateFile(DosFileHandle& file, const std::string& path) {
    return Succeeded(platform::DosCreate(path, file));
}

void CloseFile(DosFileHandle& file) {
    platform::DosClose(file);
}

bool SeekFile(DosFileHandle& file, int32_t offset) {
    return Succeeded(platform::DosSeek(file, offset));
}

bool WriteBlock(DosFileHandle& file, const uint8_t* buffer, uint16_t count) {
    uint64_t position = 0;
    if (!Succeeded(platform::DosPosition(file, position))) return false;
    if (position + count > LARGEST_FILE) return PastLargestFile();
    uint16_t written = 0;
    return Succeeded(platform::DosWrite(file, buffer, count, written)) && written == count;
}

bool ReadBlock(DosFileHandle& file, uint8_t* buffer, uint16_t count, uint16_t& bytesRead) {
    if (Succeeded(platform::DosRead(file, buffer, count, bytesRead))) return true;
    bytesRead = 0;
    return false;
}

bool FindFile(const std::string& pattern, std::string& name, int32_t& size, uint32_t& dosTime) {
    platform::DosFindResult found;
    if (!Succeeded(platform::DosFindFirst(pattern, found))) return false;
    name = found.Name;
    // A longer file is still reported, at the largest size there is: taking it for missing
    // would have the receiver create it anew over the old contents.
    size = static_cast<int32_t>(found.Size > LARGEST_FILE ? LARGEST_FILE : found.Size);
    dosTime = found.Time;
    return true;
}

std::vector<FoundFile> FindFiles(const std::string& pattern) {
    std::vector<platform::DosFindResult> matches;
    std::vector<FoundFile> files;
    if (!Succeeded(platform::DosFindAll(pattern, matches))) return files;
    // The path a match is opened by: the pattern's directory part and the name found, so
    // that the data sent always belongs to the name, size and date offered.
    const size_t cut = pattern.find_last_of(":\\/");
    const std::string directory =
        cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
    for (const platform::DosFindResult& m : matches)
        files.push_back({m.Name, directory + m.Name, m.Size, m.Time});
    return files;
}

void SetFileTime(DosFileHandle& file, uint32_t dosTime) {
    platform::DosSetFileTime(file, dosTime);
}

int32_t FreeDiskSpace() {
    uint64_t bytes = 0;
    if (!Succeeded(platform::DosFreeSpace(bytes))) return 0;
    return static_cast<int32_t>(bytes > LARGEST_FILE ? LARGEST_FILE : bytes);
}

int32_t FreeDiskSpace(const std::string& path) {
    uint64_t bytes = 0;
    if (!Succeeded(platform::DosFreeSpaceAt(path, bytes))) return 0;
    return static_cast<int32_t>(bytes > LARGEST_FILE ? LARGEST_FILE : bytes);
}

PlainEntry FindPlainFile(const std::string& path, int32_t& size, uint32_t& dosTime) {
    platform::DosFindResult found;
    const platform::DosStatus status = platform::DosFindPlain(path, found);
    if (status == platform::doserr::ACCESS_DENIED) return PlainEntry::NotAFile;
    if (!Succeeded(status)) return PlainEntry::None;
    size = static_cast<int32_t>(found.Size > LARGEST_FILE ? LARGEST_FILE : found.Size);
    dosTime = found.Time;
    return PlainEntry::RegularFile;
}

bool OpenPlainFile(DosFileHandle& file, const std::string& path) {
    return Succeeded(platform::DosOpenPlain(path, file)) && CheckedLength(file);
}

bool CreateNewFile(DosFileHandle& file, const std::string& path) {
    return Succeeded(platform::DosCreateNew(path, file));
}
