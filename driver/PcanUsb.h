// The adapter driver library, libpcan_usb.so: the stand-in on Linux for the vendor's
// PCAN_USB.DLL, over QtSerialBus for socketcan and over our own client of Qt's virtualcan line
// protocol for virtualcan. It exports these six entry points with C linkage and nothing
// else; their types are those of CanDriver.h.
//
// Channel: the environment variable VEILLE_BUS_CHANNEL, "<plugin>:<interface>", read by each
// CAN_Init; "socketcan:can0" when unset. For example "virtualcan:can0" or
// "virtualcan:tcp://127.0.0.1:35470/can0".
//
// CAN_Init asks the device for the bit rate that the bit timing gives. The socketcan plugin can
// set it only through libsocketcan and with the rights to; otherwise the interface keeps the
// bit rate the system gave it (ip link set can0 type can bitrate 250000). virtualcan has none.
//
// virtualcan: "can0" or "can1" on port 35468 of this machine, or "tcp://ADDRESS:PORT/canN" with
// an IPv4 address. Where no server runs on a bus of this machine (127.x.x.x), CAN_Init serves it
// on 127.0.0.1, as Qt's plugin does, until the library is unloaded, also after CAN_Close. Lines
// that are not exactly a frame, from any peer, are dropped, never read as frames. When the
// bus's server ends, the channel stays open, with no frame to read, until CAN_Close.
//
// Reception runs on the driver's own thread, into a receive queue of
// ReceiveQueueCapacity (4096) frames: more than a second of a saturated 250 kbit/s bus. When
// the queue is full, the newest frames are lost.
//
// Statuses:
//   CAN_Init     0             the channel is open for reception
//                ILLPARAMVAL   the bit timing gives no valid bit rate, or the message type is
//                              neither 0 (standard frames) nor 1 (standard and extended)
//                HWINUSE       the channel is already open
//                NOVXD         a channel kind other than socketcan and virtualcan, or the
//                              socketcan QtSerialBus plugin is missing
//                ILLHW         no such interface (also a channel setting without "plugin:")
//                ILLNET        the interface exists but could not be opened, or not connected
//                              within two seconds
//                RESOURCE      socketcan: the host has no Qt application object, so the
//                              driver's thread can have no event loop; virtualcan: the system
//                              gave no socket, file descriptor or thread
//   CAN_Read     0             `message` holds the oldest queued frame
//                QRCVEMPTY     no frame, together with the present bus state (BUSLIGHT: error
//                              warning, BUSHEAVY: error passive, BUSOFF: bus off) and, once for
//                              each episode of lost frames since the last such read, QOVERRUN
//                              (the receive queue was full) and OVERRUN (the controller
//                              reported its own receive overflow)
//                ILLCLIENT     the channel is not open: before CAN_Init, after CAN_Close
//   CAN_Status   the present conditions, without using up the once-per-episode ones: the bus
//                state, QRCVEMPTY when the queue is empty, QOVERRUN and OVERRUN while not yet
//                reported by CAN_Read; ILLCLIENT when the channel is not open
//   CAN_Write    0 sent; ILLPARAMVAL for a length above 8 or an identifier too large for its
//                kind; XMTFULL when the device does not take the frame (virtualcan: the server
//                takes nothing more for now, or has ended the connection); ILLCLIENT when closed
//   CAN_Close    0 closed and the queue emptied; ILLCLIENT when not open
//   CAN_VersionInfo  0, the version text written into the caller's VersionInfoSize bytes
// A null message or text pointer gives ILLPARAMVAL.
//
// Bus states come from the error frames that the device reports: bus off gives BUSOFF, a
// controller reaching error passive BUSHEAVY, its warning level BUSLIGHT; back to error active
// or a controller restart clears them. A read that returns a frame returns 0 whatever the bus
// state. CAN FD frames, which a classic CAN controller cannot receive, are not queued.
//
// Unloading the library, or the end of the process, closes an open channel, stops the driver's
// threads and ends the buses that the driver serves; so does the end of the host's Qt
// application object once a socketcan channel has been opened.
#pragma once

#include "CanDriver.h"

#define PCAN_USB_EXPORT extern "C" __attribute__((visibility("default")))

PCAN_USB_EXPORT DriverStatus CAN_Init(uint16_t bitTiming, int msgType);
PCAN_USB_EXPORT DriverStatus CAN_Close();
PCAN_USB_EXPORT DriverStatus CAN_Status();
PCAN_USB_EXPORT DriverStatus CAN_Write(const CanMsg* message);
PCAN_USB_EXPORT DriverStatus CAN_Read(CanMsg* message);
PCAN_USB_EXPORT DriverStatus CAN_VersionInfo(char* text);
