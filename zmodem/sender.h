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
// The closing ZFIN exchange: true when it ended (the receiver's ZFIN, a cancel, a lost
// carrier or silence); false, with a cancel sent, when ten ZFINs got only other answers.
bool FinishSession();
int16_t SendFile();
int16_t SendFileData();
// The receiver's answer in the data phase: ZRPOS (the file repositioned there), ZACK, ZSKIP
// or ZRINIT; ERROR when it cancels, the carrier goes or it stays silent; another value for a
// damaged header, which the data phase answers by sending again what it sent last.
// padTaken: the caller already took the first ZPAD of the answer from the line.
int16_t GetInSync(bool padTaken = false);
uint32_t FileCrc32(DosFileHandle& file);
// The data block length for a line with an error about every `spacing` data bytes: a power
// of two from 32 up to maxLength (or maxLength itself when that is smaller).
uint16_t BlockLengthForErrorSpacing(int32_t spacing, uint16_t maxLength);
// Whether the last SendSession's SendFile returned 0 (the receiver answered ZRINIT after
// the whole file) and, when it was asked for, the closing ZFIN exchange came to an end;
// the program's exit status comes from it.
bool FileDelivered();
