// File support for the sessions: DOS file operations that report success as a boolean,
// the time of day in seconds, and DOS packed time stamps <-> octal seconds since 1970.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos.h"

// An open (or not yet opened) file: the DOS handle and the path it was bound to.
using DosFileHandle = platform::DosFile;

int32_t SecondsOfDay();
int32_t JulianDay(int16_t year, int16_t month, int16_t day);
void CalendarDate(int32_t julianDay, int16_t& year, int16_t& month, int16_t& day);
std::string DosTimeToOctal(uint32_t dosTime);
uint32_t OctalToDosTime(const std::string& octal);

bool OpenForRead(DosFileHandle& file, const std::string& path);  // opens read and write
bool CreateFile(DosFileHandle& file, const std::string& path);   // creates or empties
void CloseFile(DosFileHandle& file);
bool SeekFile(DosFileHandle& file, int32_t offset);
bool WriteBlock(DosFileHandle& file, const uint8_t* buffer, uint16_t count);
bool ReadBlock(DosFileHandle& file, uint8_t* buffer, uint16_t count, uint16_t& bytesRead);
bool FindFile(const std::string& pattern, std::string& name, int32_t& size, uint32_t& dosTime);
void SetFileTime(DosFileHandle& file, uint32_t dosTime);
// Free bytes on the current drive, clamped to 2^31 - 1.
int32_t FreeDiskSpace();
