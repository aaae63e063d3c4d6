// The receiving side: any number of files from a ZMODEM sender into one directory.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "files/file_access.h"
#include "zmodem/frame_codec.h"
#include "zmodem/protocol.h"
#include "zmodem/session_common.h"
#include "zmodem/transfer_events.h"

// The file the sender offers next: created when a handshake begins, filled in from the
// offer, gone when the next handshake begins.
struct IncomingFile {
    std::string FileName;  // upper-cased, without the sender's directory
    int32_t FileSize = 0;
    uint32_t FileTime = 0;  // DOS packed
    DosFileHandle RxFile;
    int32_t ResumeOffset = 0;     // where this run's data begins in the file
    uint8_t FileOption = 0;       // the offer's ZF0 (ZCRESUM asks to continue a shorter file)
    int16_t ErrorCount = 0;       // errors since the handshake for this file began
    FileFailure Failure;          // why it failed or was skipped, when it was
    bool DataPhaseBegan = false;  // ReceiveFile asked for data for this file
    bool FileDated = false;       // the information block carried a date DOS can hold
    bool LengthRefused = false;   // the announced length is negative or 2^31 or more
    bool NameTooLong = false;     // the name, without its directory, is over 255 bytes
    FileFigures Figures;          // for the closing text and the results
};

// One receive session. Made by ReceiveSession (or a test) and passed by reference to every
// routine below; it is not copied, as the codec's hooks refer to it.
struct ReceiverSession {
    ReceiverSession(const SessionHooks& hooks, int32_t baud);
    ReceiverSession(const ReceiverSession&) = delete;
    ReceiverSession& operator=(const ReceiverSession&) = delete;

    TransferEvents Events;
    FrameCodec Codec;
    int32_t BaudRate = 0;
    std::string ReceivePath;  // the receive directory, ending in a separator
    // The announcement to send next: ZRINIT, or ZSKIP once after a file was skipped.
    uint8_t ReceiverInitType = ZRINIT;
    uint8_t Attention[BUFFER_LENGTH] = {};  // the sender's attention string (ZSINIT)
    uint8_t RxDataBuffer[MAX_DATA_SUBPACKET] = {};
    // Names written to: offered names are upper-cased and lose any directory, so two files
    // of one batch can come down to one name.
    std::set<std::string> NamesWritten;
    // A file of this session was skipped without a whole copy of it being here (refused, or
    // a shorter file not resumed): the session may end well, but the run did not.
    bool FileMissed = false;
    // How long the sender took to answer a ZRPOS with its ZDATA, at its slowest lately
    // (ms; 0 until one was measured): past about twice that, a line busy with anything but
    // that header means the sender's answer was lost on the way.
    int64_t SlowestAnswerMs = 0;
    IncomingFile File;
};

// True when the session ended as it should and every file offered is here whole.
bool ReceiveSession(const std::string& path, uint16_t port, int32_t baud,
                    const SessionHooks& hooks);
// The receive directory as files are named in it: the path given, ending in one separator.
std::string ReceiveDirectory(const std::string& path);
int16_t ReceiverHandshake(ReceiverSession& s);
int16_t ReceiveFiles(ReceiverSession& s);
void AnswerFinish(ReceiverSession& s);
int16_t ReceiveFile(ReceiverSession& s);
int16_t ProcessFileInfo(ReceiverSession& s);
int16_t WriteReceivedData(ReceiverSession& s, int32_t& position);
