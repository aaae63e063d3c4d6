// The DOS file services of the emulated PC, carried out on the host's file system: find the
// first entry matching a pattern, open, create, close, seek, block read and write, set an
// open file's date and time, free space, and the packed DOS date and time.
//
// Every operation returns its own DOS error status (0 = success) and keeps no error for a
// later call, so a failure is never reported by the operation after it. None throws.
//
// Paths: `\` is read as `/`. A drive letter means nothing on the host ("D:\DOCS" is the
// relative path "D:/DOCS"). Names are compared without regard to ASCII case, as DOS does:
// an existing file opens (or is emptied by create) under any spelling of its last
// component; the exact spelling wins when it exists.
//
// Ordinary files are what a DOS search for the archive attribute returns: regular files (a
// symbolic link to one counts) whose name does not start with a dot. Directories never
// match. Read-only means no write permission bit at all, and holds for root too: the mode
// bits are checked here, not left to the host's permission check.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace platform {

// DOS error codes (the numbers of interrupt 21h's error returns).
namespace doserr {
constexpr uint16_t NONE = 0;
constexpr uint16_t FILE_NOT_FOUND = 2;  // no such file, or nothing matches the pattern
constexpr uint16_t PATH_NOT_FOUND = 3;  // a directory of the path does not exist
constexpr uint16_t TOO_MANY_OPEN_FILES = 4;
constexpr uint16_t ACCESS_DENIED = 5;   // read-only, a directory, or not a plain file
constexpr uint16_t INVALID_HANDLE = 6;  // the handle is not open (or was closed since)
constexpr uint16_t SEEK_ERROR = 25;     // a negative position
constexpr uint16_t WRITE_FAULT = 29;
constexpr uint16_t READ_FAULT = 30;
constexpr uint16_t GENERAL_FAILURE = 31;
constexpr uint16_t DISK_FULL = 39;  // a write could not be completed: no room left
}  // namespace doserr

using DosStatus = uint16_t;

// A file handle as a program holds it. A default DosFile is not open. Copies refer to the
// same opening; once any copy is closed, every copy is stale and reports INVALID_HANDLE
// (never a file opened later in the same slot).
constexpr int32_t NO_HANDLE = -1;
struct DosFile {
    int32_t Handle = NO_HANDLE;  // slot in the open-file table
    uint32_t Serial = 0;         // which opening of that slot this handle belongs to
    std::string Path;            // the path it was last bound to, as the program gave it
};

// The open-file table. One slot per open file; a slot's Serial changes with each opening.
struct DosOpenFile {
    int Fd = -1;
    uint32_t Serial = 0;
    bool StampPending = false;  // a date and time to set when the file is closed
    time_t Stamp = 0;
};
struct DosState {
    std::vector<DosOpenFile> Files;
    uint32_t NextSerial = 1;
};

// Closes every open file (pending stamps are applied) and empties the table. Tests.
void ResetDos();
// Number of files open now. Tests: a failed open must not hold a slot.
int DosOpenFileCount();
bool DosFileIsOpen(const DosFile& file);

// DOS packed date and time: date in the high word (bits 15-9 year - 1980, 8-5 month, 4-0
// day), time in the low word (bits 15-11 hour, 10-5 minute, 4-0 second / 2).
struct DosDateTime {
    int16_t Year = 1980, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
};
// Packs in 16-bit arithmetic without range checks, as DOS programs do: a field out of range
// spills into its neighbour or wraps (1970-01-01 packs as the date word 0xEC21).
uint32_t PackDosDateTime(const DosDateTime& fields);
// The second comes back even; every field is in its bit range.
DosDateTime UnpackDosDateTime(uint32_t packed);

// Host time <-> DOS packed time, both in local time. Host times before 1980 give
// 1980-01-01 00:00:00, after 2107 give 2107-12-31 23:59:58; an odd second is rounded down.
uint32_t DosTimeFromHost(time_t hostTime);
// False when the fields make no host time (the fields are normalised as mktime does).
bool HostTimeFromDos(uint32_t packed, time_t& hostTime);

// Path and name helpers, shared by the services and open to tests.
// The host path for a DOS path: every `\` becomes `/`.
std::string HostPath(const std::string& dosPath);
// Whether a name is matched by a DOS pattern (the rules of DosFindFirst below).
bool DosNameMatches(const std::string& pattern, const std::string& name);
// The host path of an existing entry named hostPath under any spelling of its last
// component: the exact spelling when it exists, else the first ordinary file whose name
// equals it without regard to case. False when neither exists.
bool ResolveExisting(const std::string& hostPath, std::string& resolved);
// The strict form for DosFindPlain: the entry's host path and its own status (lstat).
// NONE, ACCESS_DENIED or FILE_NOT_FOUND as there.
uint16_t ResolvePlain(const std::string& hostPath, std::string& resolved, struct stat& info);

// The first ordinary file matching pattern. The last component may hold the wildcards `*`
// (any run of characters) and `?` (one character), matched without regard to case;
// "NAME.*" also matches NAME with no extension, so "*.*" matches every name. Among several
// matches the exact spelling comes first, then the lowest name in byte order. Name is the
// entry's name as stored on the host (longer names than 8.3 whole), without directory.
// Size saturates at 4 GiB - 1, the most a DOS directory entry can say: a larger file is
// still found (so that nobody takes it for missing and creates it anew).
// On failure (FILE_NOT_FOUND, PATH_NOT_FOUND) found is left unchanged.
struct DosFindResult {
    std::string Name;
    uint32_t Size = 0;
    uint32_t Time = 0;  // packed
};
DosStatus DosFindFirst(const std::string& pattern, DosFindResult& found);
// Every ordinary file a pattern matches, in name order (byte order); a name without
// wildcards finds what DosFindFirst finds. Names that start with a dot match a pattern only
// when the pattern's own name starts with one; asked for by name, such a file is found.
// FILE_NOT_FOUND (found empty) when nothing matches, PATH_NOT_FOUND for a missing folder.
DosStatus DosFindAll(const std::string& pattern, std::vector<DosFindResult>& found);

// Opens an existing file for reading and writing, positioned at 0. Fails with
// ACCESS_DENIED for a read-only file, a directory or anything but a regular file. A file
// already open in `file` is closed first. `file` is bound to path (Path) either way, and
// is not open after a failure.
DosStatus DosOpen(const std::string& path, DosFile& file);
// Creates a file for reading and writing, or empties an existing one (under any spelling
// of its name). Fails with ACCESS_DENIED for a read-only file, a directory, or a name that
// is a dangling symbolic link (which would create a file elsewhere). As DosOpen otherwise.
DosStatus DosCreate(const std::string& path, DosFile& file);
// Applies a pending date and time, then closes. `file` is not open afterwards, whatever
// the result; INVALID_HANDLE when it was not open.
DosStatus DosClose(DosFile& file);
// Moves to offset bytes from the start; beyond the end is allowed (a later read gives 0
// bytes). SEEK_ERROR for a negative offset, which leaves the position unchanged.
DosStatus DosSeek(DosFile& file, int32_t offset);
// Reads up to count bytes; fewer only at the end of the file, which is no error. bytesRead
// is what arrived, also on an error.
DosStatus DosRead(DosFile& file, void* buffer, uint16_t count, uint16_t& bytesRead);
// Writes count bytes; a write that cannot complete is an error (DISK_FULL when the disk or
// the file size limit is full) with bytesWritten telling what went out. Count 0 writes
// nothing and succeeds: DOS would cut the file at the position, which nothing here wants
// and which could only lose data.
DosStatus DosWrite(DosFile& file, const void* buffer, uint16_t count, uint16_t& bytesWritten);
// The file's length, and the current position, in bytes (64-bit: the host's files may be
// larger than DOS's 32-bit sizes, and the caller decides what it can handle).
DosStatus DosFileLength(DosFile& file, uint64_t& length);
DosStatus DosPosition(DosFile& file, uint64_t& position);
// Sets the date and time (packed, local time) the open file gets. DOS stamps the directory
// entry when the file is closed, so it is applied by DosClose, after any later writes.
DosStatus DosSetFileTime(DosFile& file, uint32_t packed);
// Free bytes on the current drive (the file system of the working directory).
DosStatus DosFreeSpace(uint64_t& bytes);
// What a directory given by the user is good for: files can be made in it, it is missing
// (or a component of its path is), it is something else (a file), or the process may not
// write in it. Asks the host, as creating a file there would.
enum class DirectoryCheck { Writable, Missing, NotADirectory, NotWritable };
DirectoryCheck DosCheckDirectory(const std::string& path);
// Free bytes on the file system that holds path (a directory or a file); an empty path is
// the working directory.
DosStatus DosFreeSpaceAt(const std::string& path, uint64_t& bytes);

// Names a remote party chose (the receiving side) are taken more strictly: only a regular
// file counts, never a symbolic link (to anything), a FIFO, a device or a directory, and
// nothing is ever opened through a link, whatever a directory listing said before.
//
// Looks up the entry named path: the exact spelling of its last component when an entry of
// that spelling exists (whatever it is, hidden names included), else the preferred regular
// file (not a link, not hidden) whose name equals it without regard to case. NONE with
// found set for a regular file; ACCESS_DENIED when the exact spelling names something else;
// FILE_NOT_FOUND when there is nothing (found unchanged then, and after ACCESS_DENIED).
DosStatus DosFindPlain(const std::string& path, DosFindResult& found);
// Opens what DosFindPlain finds, for reading and writing at 0. The open itself refuses a
// link in the last component and never waits on a FIFO, and what was opened must be the
// regular file that was looked up (same device and inode) with a write bit: otherwise
// ACCESS_DENIED (or FILE_NOT_FOUND), and nothing stays open.
DosStatus DosOpenPlain(const std::string& path, DosFile& file);
// Creates a new file of exactly that name. Anything that exists under that spelling (a
// file, a link, even a dangling one) is left alone: ACCESS_DENIED. The new file is written
// through the descriptor that created it, whatever mode the umask left it.
DosStatus DosCreateNew(const std::string& path, DosFile& file);

}  // namespace platform
