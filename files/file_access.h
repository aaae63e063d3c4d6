// File support for the sessions: DOS file operations that report success as a boolean,
// the time of day in seconds, and DOS packed time stamps <-> octal seconds since 1970.
//
// Every file operation reports its own outcome only: the DOS status of the one platform
// call it makes is taken and dropped, so no error is carried into a later operation, and
// none of them throws or ends the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

// An open (or not yet opened) file: the DOS handle and the path it was bound to. A default
// handle is not open; using it is a failed operation, not a fault.
using DosFileHandle = platform::DosFile;

// Why the last file operation that failed did so, in words ("no such file or directory",
// "permission denied", "disk full"); empty when none has failed. For messages only: it never
// changes what a later operation does.
std::string LastFileProblem();

// Seconds since midnight by the machine's clock (0..86399); hundredths are dropped.
int32_t SecondsOfDay();

// Julian day number of a Gregorian date (2440588 is 1970-01-01), in the 16/32-bit
// arithmetic of the original: fields out of range give a number, not a fault.
int32_t JulianDay(int16_t year, int16_t month, int16_t day);
// The inverse of JulianDay; the year is kept in 16 bits.
void CalendarDate(int32_t julianDay, int16_t& year, int16_t& month, int16_t& day);

// "0" followed by the octal digits of the seconds since 1970-01-01 00:00:00, counting the
// DOS (local) time as if it were UTC; 0 seconds give "0". Meaningful up to 2106-02-07.
std::string DosTimeToOctal(uint32_t dosTime);
// The inverse: octal digits (not checked; an empty text is 0) to a packed DOS time. An odd
// second is lost. 0 is 1970-01-01, which packs as the date word 0xEC21 and so reads back
// as 2098-01-01: callers that care treat a missing date themselves. Values from 2^31 (2038
// on) give no meaningful date.
uint32_t OctalToDosTime(const std::string& octal);

// Opens an existing file for reading and writing at position 0 (DOS names: any case, `\`
// as separator). False for a missing, read-only (also for root) or non-regular file, and
// for a file longer than 2^31 - 1 bytes; the handle is then not open.
bool OpenForRead(DosFileHandle& file, const std::string& path);
// Creates the file, or empties an existing one; false (handle not open) when it cannot be
// created or is read-only.
bool CreateFile(DosFileHandle& file, const std::string& path);
// Closes the file; a time set by SetFileTime is applied now. Harmless on a handle that is
// not open; errors are dropped.
void CloseFile(DosFileHandle& file);
// Positions at offset bytes from the start; beyond the end is allowed. False when the
// handle is not open or the offset is negative.
bool SeekFile(DosFileHandle& file, int32_t offset);
// True only when all count bytes were written. A full disk, or a write that would carry the
// file past 2^31 - 1 bytes, is false (in the latter case nothing is written).
bool WriteBlock(DosFileHandle& file, const uint8_t* buffer, uint16_t count);
// Reads up to count bytes; bytesRead tells how many (fewer at the end of the file is no
// error). On an error bytesRead is 0.
bool ReadBlock(DosFileHandle& file, uint8_t* buffer, uint16_t count, uint16_t& bytesRead);
// The first ordinary file matching the pattern (wildcards * and ? in the last component,
// any case; directories never match, nor do names that start with a dot unless the
// pattern's name does): its name as stored (no directory), its size (at most 2^31 - 1) and
// packed time. False, outputs unchanged, when none matches.
bool FindFile(const std::string& pattern, std::string& name, int32_t& size, uint32_t& dosTime);
// A file found to send: its name as stored, the path it is opened by (the pattern's
// directory part and that name), its length (at most 4 GiB - 1, so that a file too long
// to offer can be told from one that is not) and packed time.
struct FoundFile {
    std::string Name;
    std::string Path;
    uint32_t Size = 0;
    uint32_t Time = 0;
};
// Every ordinary file the pattern matches, as FindFile finds the first, in name order;
// empty when none does.
std::vector<FoundFile> FindFiles(const std::string& pattern);
// Stamps the open file with a packed local date and time; it shows once the file is closed,
// whatever was written after. Harmless on a handle that is not open.
void SetFileTime(DosFileHandle& file, uint32_t dosTime);
// Free bytes on the current drive, clamped to 2^31 - 1; 0 when it cannot be found out.
int32_t FreeDiskSpace();
// The same for the file system that holds path (the receive directory).
int32_t FreeDiskSpace(const std::string& path);

// Names a remote party chose: only a regular file of that name counts, and nothing is
// opened through a symbolic link (see DosFindPlain and DosOpenPlain).
enum class PlainEntry { None, RegularFile, NotAFile };
// What the name is: a regular file (its size, at most 2^31 - 1, and packed time set), none,
// or an entry of that exact spelling that is not a regular file (a link, a FIFO, a device,
// a directory), which must never be opened, appended to, emptied or re-dated.
PlainEntry FindPlainFile(const std::string& path, int32_t& size, uint32_t& dosTime);
// Opens that regular file, as OpenForRead; false for anything else.
bool OpenPlainFile(DosFileHandle& file, const std::string& path);
// Creates a new file of that name; false when anything of that spelling exists.
bool CreateNewFile(DosFileHandle& file, const std::string& path);
