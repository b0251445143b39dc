// Actisense's EBL logs, as its NMEA Reader writes them: the NGT-1 messages of the gateway's serial
// line (ActisenseFrame.h) with, before them, header records
//
//   ESC SOH <type> <data> ESC LF
//
// ESC is 0x1B, SOH 0x01, LF 0x0A; an ESC inside a record or inside a message is written twice.
// A record of type 3 carries the time at which the messages after it came: 8 bytes, a Windows
// FILETIME (100 ns since 1601, little-endian). Records of other types carry no time of ours.
// A log of the serial line's NGT-1 messages alone, without records, reads so too, its ESC bytes
// then as they are.
#pragma once

#include "ActisenseFrame.h"

#include <array>
#include <cstdint>
#include <optional>

class EblReader {
public:
    enum class Event { None, Message, Malformed };

    // `records`: an EBL log, whose ESC bytes begin records or are doubled.
    explicit EblReader(bool records) : records_(records) {}

    // What `byte` completes: a message (Message()), or a record or message that is none
    // (Error()), which is let go, the reading going on after it.
    Event Take(uint8_t byte);
    // The message just completed; valid until the next Take.
    const ActisenseFrame& Message() const { return message_; }
    const char* Error() const { return error_; }
    // The time of the last time record, in microseconds since 1970; nothing before the first.
    std::optional<int64_t> Micros() const { return micros_; }
    // Records and messages begun so far.
    uint64_t Records() const { return begun_; }

private:
    enum class State { Outside, OutsideAfterEsc, InRecord, InRecordAfterEsc };
    static constexpr size_t MaxRecord = 64;

    Event Pass(uint8_t byte);
    Event EndRecord();
    Event Malformed(const char* what);

    State state_ = State::Outside;
    ActisenseReader reader_;
    ActisenseFrame message_;
    std::array<uint8_t, MaxRecord> record_{};
    size_t recordLength_ = 0;
    bool recordTooLong_ = false;
    bool afterDle_ = false;  // the byte before was a DLE of a message, the next one says what begins
    std::optional<int64_t> micros_;
    bool records_;
    uint64_t begun_ = 0;
    const char* error_ = "";
};
