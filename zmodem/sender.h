// The sending side: files offered to a ZMODEM receiver, each sent from the position the
// receiver asks for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/file_access.h"
#include "zmodem/frame_codec.h"
#include "zmodem/protocol.h"
#include "zmodem/session_common.h"
#include "zmodem/transfer_events.h"

// The file being sent: created when the file is found, gone when it is closed.
struct OutgoingFile {
    std::string FileName;  // as found (the information block lower-cases it)
    int32_t FileSize = 0;
    uint32_t FileTime = 0;  // DOS packed
    DosFileHandle TxFile;
    int32_t TxPosition = 0;       // the next byte to send
    int16_t ErrorCount = 0;       // errors since the file was found
    FileFailure Failure;          // why it failed, when it did
    bool DataPhaseBegan = false;  // the receiver asked for data
    int16_t InfoLength = 0;       // bytes of the file information subpacket
    FileFigures Figures;          // for the closing text and the results
};

// One send session: the line's codec, what the receiver said of itself, the file in hand.
// Made by SendSession (or a test) and passed by reference to every routine below; it is not
// copied, as the codec's hooks refer to it.
struct SenderSession {
    SenderSession(const SessionHooks& hooks, int32_t baud);
    SenderSession(const SenderSession&) = delete;
    SenderSession& operator=(const SenderSession&) = delete;

    TransferEvents Events;
    FrameCodec Codec;
    int32_t BaudRate = 0;
    int16_t RxBufferLength = 0;  // the receiver's buffer (0: it takes a continuous stream)
    bool Delivered = false;      // every file's SendFile so far returned 0
    int FilesOffered = 0;        // files SendFile has offered in this session
    uint8_t TxDataBuffer[BUFFER_LENGTH] = {};
    OutgoingFile File;
};

// How a send session went: whether a file was offered (SendFile ran), and whether the
// receiver has every file whole (each SendFile returned 0: sent, or there already) and, when
// it was asked for, the closing ZFIN exchange came to an end; the program's exit status
// comes from Delivered.
struct SendResult {
    bool Offered = false;
    bool Delivered = false;
};

// Why a file cannot be offered at all: the offer's length is a 32-bit signed number.
inline const char* const TOO_LONG_TO_OFFER = "it is 2 GiB or more, longer than an offer can say";

// Sends every file the paths name, in the order given (a pattern's matches in name order),
// in one session: one wake-up and handshake, each file offered in turn (a file the receiver
// skips is followed by the next; anything else that stops a file stops the batch, and the
// files after it are reported as never offered), one ZFIN at the end. One path that names
// one file is the session of old, byte for byte.
SendResult SendSession(const std::vector<std::string>& paths, bool finishWithZfin, uint16_t port,
                       int32_t baud, const SessionHooks& hooks);
int16_t GetReceiverInit(SenderSession& s);
// The closing ZFIN exchange: true when it ended (the receiver's ZFIN, a cancel, a lost
// carrier or silence); false, with a cancel sent, when ten ZFINs got only other answers.
bool FinishSession(SenderSession& s);
int16_t SendFile(SenderSession& s);
int16_t SendFileData(SenderSession& s);
// The receiver's answer in the data phase: ZRPOS (the file repositioned there), ZACK, ZSKIP
// or ZRINIT; ERROR when it cancels, the carrier goes or it stays silent; another value for a
// damaged header, which the data phase answers by sending again what it sent last.
// padTaken: the caller already took the first ZPAD of the answer from the line; inHand: a
// header the caller already read (ReceiveHeader's result), taken as the first answer.
constexpr int16_t NO_HEADER_IN_HAND = INT16_MIN;
int16_t GetInSync(SenderSession& s, bool padTaken = false, int16_t inHand = NO_HEADER_IN_HAND);
uint32_t FileCrc32(DosFileHandle& file);
// The data block length for a line with an error about every `spacing` data bytes: a power
// of two from 32 up to maxLength (or maxLength itself when that is smaller).
uint16_t BlockLengthForErrorSpacing(int32_t spacing, uint16_t maxLength);
// Tenths of a second the sender waits for each byte at `baud`: about 60 bytes' time at the
// line speed, never under 10 seconds.
int16_t SenderRxTimeout(int32_t baud);
