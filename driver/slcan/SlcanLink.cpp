#include "SlcanLink.h"

#include "ErrorLine.h"
#include "SerialDevice.h"

#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;

// How long CAN_Close waits for the adapter to answer C.
constexpr std::chrono::milliseconds CloseTimeout{200};
// The longest command the link sends, with its CR: s and the four digits of the registers.
constexpr size_t MaxCommandLength = 6;

int MillisecondsUntil(Clock::time_point when)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

// The command that sets the bit rate: S with its digit for the rates that every slcan adapter
// names, which on an SJA1000 at 16 MHz (the CANUSB) are the registers that CAN_Init's bit timing
// gives for them; other rates only as those registers, s and their four digits, which such
// adapters take.
std::string BitRateCommand(uint16_t bitTiming, uint32_t bitRate)
{
    if (const std::optional<char> digit = SlcanBitRateDigit(bitRate))
        return std::string("S") + *digit;
    std::array<char, MaxCommandLength> text{};
    std::snprintf(text.data(), text.size(), "s%04X", unsigned(bitTiming));
    return text.data();
}

}  // namespace

DriverStatus SlcanLink::Open(const std::string& interface, uint16_t bitTiming, uint32_t bitRate,
                             bool standardOnly)
{
    const std::optional<SerialSetting> setting = ParseSerialSetting(interface);
    if (!setting) {
        SayOnStandardError(interface + ": not a serial device and line speed (slcan:/dev/ttyACM0, slcan:/dev/ttyUSB0@3000000)");
        return ILLHW;
    }
    SerialOpening opening = OpenSerialDevice(*setting);
    if (opening.fault != SerialFault::None) {
        SayOnStandardError(SerialFaultLine(setting->device, opening));
        return StatusOfSerialFault(opening.fault);
    }
    if (!stop_.Open()) {
        SayOnStandardError(setting->device + ": the system gave no file descriptor");
        return RESOURCE;
    }
    device_ = std::move(opening.device);
    splitter_ = LineSplitter(MaxSlcanLineLength, SlcanEnd, SlcanRefusal);
    standardOnly_ = standardOnly;
    flagsRefused_ = false;
    flagsAwaited_ = false;
    lost_ = false;

    if (const DriverStatus started = StartAdapter(setting->device, bitTiming, bitRate); started != 0) {
        device_.Close();
        return started;
    }
    try {
        reader_ = std::thread([this] { Receive(); });
    } catch (const std::system_error&) {
        Close();
        return RESOURCE;
    }
    return 0;
}

// Closes the channel first, whatever the adapter answers (a closed LAWICEL adapter refuses C),
// so that its bit rate may be set; an adapter that does not answer at all is no slcan adapter.
DriverStatus SlcanLink::StartAdapter(const std::string& device, uint16_t bitTiming, uint32_t bitRate)
{
    const Answer closed = Ask("C", AnswerTimeout);
    if (closed == Answer::None) {
        SayOnStandardError(device + ": no answer to slcan's commands within a second: not an slcan adapter, or not at this line "
                     "speed (slcan:" + device + "@<speed>), or another program reads it too (ModemManager probes a serial "
                     "device for a few seconds after it is plugged in; sudo fuser -v " + device + " names it)");
        return ILLHW;
    }
    if (closed == Answer::DeviceGone) {
        SayOnStandardError(device + ": went away while being opened");
        return ILLHW;
    }
    const std::string command = BitRateCommand(bitTiming, bitRate);
    const Answer rate = Ask(command, AnswerTimeout);
    if (rate == Answer::Refused) {
        SayOnStandardError(device + ": the adapter refused the bit rate of " + std::to_string(bitRate / 1000) + " kbit/s (" +
            command + ")");
        return ILLNET;
    }
    if (rate != Answer::Accepted)
        return Unanswered(device, rate);
    return OpenChannel(device);
}

// Listen-only as LAWICEL names it (L), else as CANable's firmware does (M1, then O), else the
// normal mode, in which the adapter acknowledges every frame it receives.
DriverStatus SlcanLink::OpenChannel(const std::string& device)
{
    const Answer listenOnly = Ask("L", AnswerTimeout);
    if (listenOnly == Answer::Accepted)
        return 0;
    if (listenOnly != Answer::Refused)
        return Unanswered(device, listenOnly);
    const Answer silentMode = Ask("M1", AnswerTimeout);
    if (silentMode != Answer::Accepted && silentMode != Answer::Refused)
        return Unanswered(device, silentMode);
    const Answer opened = Ask("O", AnswerTimeout);
    if (opened == Answer::Refused) {
        SayOnStandardError(device + ": the adapter refused to open its channel (O)");
        return ILLNET;
    }
    if (opened != Answer::Accepted)
        return Unanswered(device, opened);
    if (silentMode == Answer::Refused)
        SayOnStandardError(device + ": the adapter has no listen-only mode: opened in normal mode, it acknowledges the frames on the "
                     "bus");
    return 0;
}

DriverStatus SlcanLink::Unanswered(const std::string& device, Answer answer)
{
    SayOnStandardError(answer == Answer::DeviceGone ? device + ": went away while being opened"
                                     : device + ": the adapter stopped answering while being opened");
    return ILLHW;
}

SlcanLink::Answer SlcanLink::Ask(std::string_view command, std::chrono::milliseconds timeout)
{
    std::array<char, MaxCommandLength> text;
    command.copy(text.data(), command.size());
    text[command.size()] = SlcanEnd;
    const Clock::time_point deadline = Clock::now() + timeout;
    if (!WriteToSerialDevice(device_.Get(), std::string_view(text.data(), command.size() + 1), timeout))
        return errno == EAGAIN ? Answer::None : Answer::DeviceGone;
    std::optional<Answer> answer;
    const auto onLine = [&](std::string_view line, char end) {
        if (answer)
            TakeLine(line, end);
        else if (end == SlcanRefusal)
            answer = Answer::Refused;
        else if (end == SlcanEnd && line.empty())
            answer = Answer::Accepted;
    };
    while (!answer) {
        // An adapter that keeps sending frames but never the answer is held to the same bound.
        const int left = MillisecondsUntil(deadline);
        if (left == 0)
            return Answer::None;
        pollfd readable{device_.Get(), POLLIN, 0};
        const int ready = poll(&readable, 1, left);
        if (ready == 0)
            return Answer::None;
        if (ready < 0 && errno != EINTR)
            return Answer::DeviceGone;
        const std::optional<size_t> got = ReadSome(onLine);
        if (!got || (*got == 0 && (readable.revents & (POLLHUP | POLLERR | POLLNVAL))))
            return answer.value_or(Answer::DeviceGone);
    }
    return *answer;
}

template <typename OnLine>
std::optional<size_t> SlcanLink::ReadSome(OnLine&& onLine)
{
    const ssize_t got = read(device_.Get(), splitter_.Space(), splitter_.SpaceSize());
    if (got > 0) {
        splitter_.Take(static_cast<size_t>(got), onLine);
        return static_cast<size_t>(got);
    }
    // Raw, a serial line reads nothing rather than EAGAIN; a hung-up one also reads nothing, but
    // poll says so.
    if (got == 0 || errno == EAGAIN || errno == EINTR)
        return 0;
    return std::nullopt;
}

void SlcanLink::Close()
{
    if (reader_.joinable()) {
        stop_.Signal();
        reader_.join();
        stop_.Clear();
    }
    if (!device_)
        return;
    if (!lost_)
        Ask("C", CloseTimeout);
    device_.Close();
}

DriverStatus SlcanLink::Write(const CanMsg&)
{
    return XMTFULL;
}

void SlcanLink::Receive()
{
    pthread_setname_np(pthread_self(), "pcan_usb");
    AskForFlags();
    const auto onLine = [this](std::string_view line, char end) { TakeLine(line, end); };
    pollfd watched[2] = {{device_.Get(), POLLIN, 0}, {stop_.Fd(), POLLIN, 0}};
    while (true) {
        const int timeout = flagsRefused_ ? -1
                            : MillisecondsUntil(flagsAskedAt_ + (flagsAwaited_ ? AnswerTimeout : FlagsPeriod));
        const int ready = poll(watched, 2, timeout);
        if (ready < 0 && errno != EINTR)
            break;
        if (watched[1].revents != 0)
            return;
        if (watched[0].revents & POLLIN) {
            if (!ReadSome(onLine))
                break;
        }
        if (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // What came before the hang-up is read first.
            std::optional<size_t> got;
            while ((got = ReadSome(onLine)) && *got > 0) {
            }
            break;
        }
        if (!flagsRefused_ && Clock::now() >= flagsAskedAt_ + (flagsAwaited_ ? AnswerTimeout : FlagsPeriod)) {
            if (flagsAwaited_)
                flagsRefused_ = true;  // an adapter that ignores F
            else
                AskForFlags();
        }
    }
    DeviceLost();
    // Nothing more comes from a device gone: the thread waits for Close alone.
    pollfd stop{stop_.Fd(), POLLIN, 0};
    while (poll(&stop, 1, -1) < 0 && errno == EINTR) {
    }
}

void SlcanLink::TakeLine(std::string_view line, char end)
{
    if (end == SlcanEnd) {
        if (const std::optional<CanMsg> message = ParseSlcanFrame(line)) {
            if (!standardOnly_ || !(message->MsgType & MsgTypeExtended))
                queue_.Push(*message);
            return;
        }
        if (const std::optional<uint8_t> flags = ParseSlcanFlags(line); flags && flagsAwaited_) {
            flagsAwaited_ = false;
            TakeFlags(*flags);
            return;
        }
    }
    // The answer to F from an adapter that lacks it.
    if (flagsAwaited_ && end == SlcanRefusal) {
        flagsAwaited_ = false;
        flagsRefused_ = true;
    }
}

void SlcanLink::AskForFlags()
{
    flagsAskedAt_ = Clock::now();
    // Never waits: an adapter that takes nothing now is asked again later.
    flagsAwaited_ = WriteToSerialDevice(device_.Get(), "F\r", std::chrono::milliseconds(0));
}

void SlcanLink::TakeFlags(uint8_t flags)
{
    queue_.SetBusState(BusStateOfSlcanFlags(flags));
    // Reading the flags clears them: each answer that reports an overrun tells a new one.
    if (SlcanFlagsReportOverrun(flags))
        queue_.MarkControllerOverrun();
}

void SlcanLink::DeviceLost()
{
    lost_ = true;
    queue_.SetInterfaceState(ILLHW);
    queue_.SetBusState(0);
}
