// The receiving side: any number of files from a ZMODEM sender into one directory.
#pragma once

#include <cstdint>
#include <string>

bool ReceiveSession(const std::string& path, uint16_t port, int32_t baud);
int16_t ReceiverHandshake();
int16_t ReceiveFiles();
void AnswerFinish();
int16_t ReceiveFile();
int16_t ProcessFileInfo();
int16_t WriteReceivedData(int32_t& position);
