// The link operations: the ZMODEM layers' whole view of the serial port. The
// interrupt-driven UART driver does them (serial/uart_driver.h); it keeps a 2048-byte
// receive ring and a 2048-byte transmit ring and runs XON/XOFF flow control in both
// directions by itself.
#pragma once

#include <cstddef>
#include <cstdint>

// Takes COM port `port` over (clamped to 1..4) at `speed` bits per second (clamped to
// 110..57600), no parity, 8 data bits, 1 stop bit, DTR and RTS raised, XON/XOFF both ways.
// False when no UART answers at the port's address; the port is then left untouched and
// ClosePort need not be called.
bool OpenPort(int16_t port, int32_t speed);
// Bits per second the open port's line really runs at: the speed OpenPort programmed, or a
// multiple of it when the port's card has a faster clock (a setting of the machine's
// wiring). 0 when no port is open. For showing the speed and estimating times; the link
// operations behave the same whatever it is.
int32_t LineSpeed();
// Puts the UART, the interrupt-controller mask and the vector back as OpenPort found them,
// with DTR left raised, and releases the rings. Queued output is dropped; a remote stopped
// by our XOFF is sent an XON first, so that it is not left stopped for good.
void ClosePort();
// Queues a byte behind those queued before it. When the transmit ring stays full for about
// half a second the byte is dropped without a report; while the remote holds us with XOFF
// and sends nothing the wait goes on until its XON, or for at most about 10 s (the
// stale-XOFF limit), and while it holds us with received bytes waiting the byte is dropped
// at once (so that they can be read).
void SendByte(uint8_t byte);
// True when a received byte is waiting. Never waits.
bool CharReady();
// The oldest received byte. Call only after CharReady; with nothing waiting it waits up to
// about 65 s and then gives 0. Received XON and XOFF are never delivered.
uint8_t ReceiveByte();
// Data carrier detect.
bool CarrierPresent();
// Discards received bytes until none is waiting or the carrier is down.
void PurgeInput();
// Call right after reading a hex header other than ZACK and ZFIN, with nothing taken since
// its line feed: its sender ends such a header with an XON because it can take data now.
// When noise turned that XON into an XOFF, the hold it put on our output is lifted (or, when
// the XON has not come yet, an XOFF coming in its place does not hold). An XOFF anywhere else
// holds as ever.
void ResumeAfterHexHeader();
// Call right after a hex header turned out damaged, the last `count` bytes taken being its
// own: an XOFF that came among them is noise (no receiver stops us in the middle of a header,
// and a flipped bit makes a digit an XOFF), and the hold it put on our output is lifted.
void LiftXoffAmidTaken(uint16_t count);
// True when every byte queued has gone to the UART (the last one may still be on its way).
bool SendQueueEmpty();
// Bytes queued and not yet handed to the UART.
uint16_t SendQueueLength();
// Drops every byte still waiting to be sent (an XOFF the driver decided to send still goes).
void PurgeOutput();
// Bytes queued to be sent since the port opened, less those dropped: where a byte queued
// next ends, counted as KeepOutputThrough counts. It wraps after 4 GiB.
uint32_t OutputCount();
// Lets the line finish the piece of output it is in, and drops the rest: of `ends` (output
// counts where pieces end, oldest first), the first one the line has not yet passed, when it
// is at most `most` bytes ahead of it, is kept through (in `kept`), and every byte queued
// after it is dropped. False, and nothing dropped, when there is none so near.
bool KeepOutputThrough(const uint32_t* ends, size_t count, uint16_t most, uint32_t& kept);
// Holds the line in break for 5 seconds, then restores its format.
void SendBreak();
