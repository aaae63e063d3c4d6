// The sending side: one file offered to a ZMODEM receiver and sent from the position the
// receiver asks for.
#pragma once

#include <cstdint>
#include <string>

#include "files/file_access.h"

// True when the file was offered (SendFile ran), false when the session ended earlier.
// FileDelivered() tells whether the receiver took the whole file.
bool SendSession(const std::string& path, bool finishWithZfin, uint16_t port, int32_t baud);
int16_t GetReceiverInit();
void FinishSession();
int16_t SendFile();
int16_t SendFileData();
int16_t GetInSync();
uint32_t FileCrc32(DosFileHandle& file);
// Whether the last SendSession's SendFile returned 0 (the receiver answered ZRINIT after
// the whole file); the program's exit status comes from it.
bool FileDelivered();
