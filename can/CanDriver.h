// What the program passes to the adapter's driver library and relies on from it: the message
// record, the status word and the six entry points, bound by name into DriverBinding.
#pragma once

#include <cstddef>
#include <cstdint>

// One CAN message as the driver fills it. The layout is the driver's: 14 bytes, no gaps.
#pragma pack(push, 1)
struct CanMsg {
    uint32_t Id;       // at most 0x1FFFFFFF for a 29-bit identifier
    uint8_t MsgType;   // see MsgTypeStandard ... MsgTypeRemote
    uint8_t Len;       // valid bytes in Data, 0 to 8
    uint8_t Data[8];   // first byte of the frame first
};
#pragma pack(pop)

static_assert(sizeof(CanMsg) == 14);
static_assert(offsetof(CanMsg, Id) == 0);
static_assert(offsetof(CanMsg, MsgType) == 4);
static_assert(offsetof(CanMsg, Len) == 5);
static_assert(offsetof(CanMsg, Data) == 6);

// MsgType values. The program accepts only MsgTypeExtended; the remote bit is added to either kind.
inline constexpr uint8_t MsgTypeStandard = 0x00;
inline constexpr uint8_t MsgTypeRemote = 0x01;
inline constexpr uint8_t MsgTypeExtended = 0x02;

// The result of every entry point; 0 means no error.
using DriverStatus = uint32_t;

inline constexpr DriverStatus XMTFULL = 0x0001;       // transmit buffer full
inline constexpr DriverStatus OVERRUN = 0x0002;       // controller overrun
inline constexpr DriverStatus BUSLIGHT = 0x0004;      // bus error warning
inline constexpr DriverStatus BUSHEAVY = 0x0008;      // bus error passive
inline constexpr DriverStatus BUSOFF = 0x0010;        // bus off
inline constexpr DriverStatus QRCVEMPTY = 0x0020;     // receive queue empty
inline constexpr DriverStatus QOVERRUN = 0x0040;      // receive queue overrun: frames were lost
inline constexpr DriverStatus QXMTFULL = 0x0080;      // transmit queue full
inline constexpr DriverStatus REGTEST = 0x0100;       // controller register test failed
inline constexpr DriverStatus NOVXD = 0x0200;         // no device driver
inline constexpr DriverStatus RESOURCE = 0x2000;      // no resource could be created
inline constexpr DriverStatus ILLPARAMTYPE = 0x4000;  // parameter of the wrong type
inline constexpr DriverStatus ILLPARAMVAL = 0x8000;   // parameter out of range

// Three bits that together hold one code, never read bit by bit.
inline constexpr DriverStatus ERRCODEMASK = 0x1C00;
inline constexpr DriverStatus HWINUSE = 0x0400;    // hardware in use
inline constexpr DriverStatus NETINUSE = 0x0800;   // network in use
inline constexpr DriverStatus ILLHW = 0x1400;      // no such hardware
inline constexpr DriverStatus ILLNET = 0x1800;     // no such network
inline constexpr DriverStatus ILLCLIENT = 0x1C00;  // no such client

// Arguments of CAN_Init: the bit-timing registers (high byte BTR0, low byte BTR1, 16 MHz clock)
// and the kind of frames to receive.
inline constexpr uint16_t BitTiming250k = 0x011C;
inline constexpr int InitExtendedFrames = 1;  // standard and extended identifiers

// The entry points, as exported by the library with C linkage.
//   CAN_Init(bit timing, message type)  opens the adapter for reception
//   CAN_Close()                         closes it
//   CAN_Status()                        the adapter's present conditions
//   CAN_Write(message)                  transmits one frame (never called by the program)
//   CAN_Read(message)                   takes one received message without waiting
//   CAN_VersionInfo(text)               writes a NUL-terminated version text into 256 bytes
extern "C" {
typedef DriverStatus (*CAN_InitFn)(uint16_t bitTiming, int msgType);
typedef DriverStatus (*CAN_CloseFn)();
typedef DriverStatus (*CAN_StatusFn)();
typedef DriverStatus (*CAN_WriteFn)(const CanMsg* message);
typedef DriverStatus (*CAN_ReadFn)(CanMsg* message);
typedef DriverStatus (*CAN_VersionInfoFn)(char* text);
}

inline constexpr size_t VersionInfoSize = 256;

// The loaded library and its entry points, empty until bound. Each user tests its slot first.
struct TDriverBinding {
    void* Handle = nullptr;
    CAN_InitFn CAN_Init = nullptr;
    CAN_CloseFn CAN_Close = nullptr;
    CAN_StatusFn CAN_Status = nullptr;
    CAN_WriteFn CAN_Write = nullptr;
    CAN_ReadFn CAN_Read = nullptr;
    CAN_VersionInfoFn CAN_VersionInfo = nullptr;
};

extern TDriverBinding DriverBinding;
