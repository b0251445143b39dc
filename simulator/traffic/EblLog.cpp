#include "EblLog.h"

namespace {

constexpr uint8_t Esc = 0x1B;
constexpr uint8_t Soh = 0x01;
constexpr uint8_t Lf = 0x0A;
constexpr uint8_t TimeRecord = 3;
constexpr size_t FileTimeBytes = 8;
// From 1601-01-01 to 1970-01-01, in FILETIME's 100 ns.
constexpr int64_t FileTimeAt1970 = 116'444'736'000'000'000LL;
constexpr int64_t FileTimePerMicro = 10;

}  // namespace

EblReader::Event EblReader::Take(uint8_t byte)
{
    switch (state_) {
    case State::Outside:
        if (byte == Esc && records_) {
            state_ = State::OutsideAfterEsc;
            return Event::None;
        }
        return Pass(byte);
    case State::OutsideAfterEsc:
        state_ = State::Outside;
        if (byte == Esc)
            return Pass(byte);
        if (byte == Soh) {
            state_ = State::InRecord;
            recordLength_ = 0;
            recordTooLong_ = false;
            ++begun_;
            return Event::None;
        }
        return Malformed("ESC followed by neither ESC nor SOH");
    case State::InRecord:
        if (byte == Esc) {
            state_ = State::InRecordAfterEsc;
            return Event::None;
        }
        break;
    case State::InRecordAfterEsc:
        if (byte == Lf) {
            state_ = State::Outside;
            return EndRecord();
        }
        if (byte != Esc) {
            state_ = State::Outside;
            return Malformed("a header record with ESC followed by neither ESC nor LF");
        }
        state_ = State::InRecord;
        break;
    }
    if (recordLength_ == record_.size())
        recordTooLong_ = true;
    else
        record_[recordLength_++] = byte;
    return Event::None;
}

EblReader::Event EblReader::Pass(uint8_t byte)
{
    if (afterDle_ && byte == ActisenseStx)
        ++begun_;
    afterDle_ = !afterDle_ && byte == ActisenseDle;
    const uint64_t refused = reader_.Refused();
    bool complete = false;
    reader_.Take(std::span(&byte, 1), [this, &complete](const ActisenseFrame& frame) {
        message_ = frame;
        complete = true;
    });
    if (complete)
        return Event::Message;
    if (reader_.Refused() != refused)
        return Malformed("an NGT-1 message whose length or checksum does not hold, or one cut short");
    return Event::None;
}

EblReader::Event EblReader::EndRecord()
{
    if (recordTooLong_)
        return Malformed("a header record longer than 64 bytes");
    if (recordLength_ == 0 || record_[0] != TimeRecord)
        return Event::None;
    if (recordLength_ != 1 + FileTimeBytes)
        return Malformed("a time record without its 8 bytes of time");
    uint64_t fileTime = 0;
    for (size_t i = FileTimeBytes; i > 0; --i)
        fileTime = fileTime << 8 | record_[i];
    if (fileTime < uint64_t(FileTimeAt1970) || fileTime > uint64_t(INT64_MAX))
        return Malformed("a time record before 1970");
    micros_ = (static_cast<int64_t>(fileTime) - FileTimeAt1970) / FileTimePerMicro;
    return Event::None;
}

EblReader::Event EblReader::Malformed(const char* what)
{
    error_ = what;
    return Event::Malformed;
}
