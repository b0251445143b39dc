// The adapter driver library, libpcan_usb.so: the stand-in on Linux for the vendor's
// PCAN_USB.DLL, in plain C++: a socketcan channel over the kernel's raw CAN sockets, a
// virtualcan one over our own client of Qt's virtualcan line protocol, an slcan one over a
// serial adapter that speaks LAWICEL's ASCII protocol, opened by the driver itself, and a ydraw
// one that reads an NMEA 2000 gateway's RAW text lines, and an n2kascii one that reads a message
// gateway's N2K ASCII lines. It exports these six entry points with C
// linkage and nothing else; their types are those of CanDriver.h.
//
// Channel: the environment variable VEILLE_BUS_CHANNEL, "<plugin>:<interface>" or "auto", read
// by each CAN_Init; "auto" when unset or empty (the program sets it from its command line and
// settings files). For example "virtualcan:can0", "virtualcan:tcp://127.0.0.1:35468/can0",
// "slcan:/dev/ttyACM0" or "slcan:/dev/ttyUSB0@3000000".
//
// auto: the one adapter plugged in (PluggedAdapters.h), read from sysfs alone within a few
// milliseconds, waiting on no device and no network: the SocketCAN interfaces that are up, by
// name, then the USB serial devices whose ids the udev rule lists, by name, each as its link's
// setting (CANable, CANtact, CANable 2.0 and USBtin as slcan, the LAWICEL CANUSB as slcan at
// @3000000, the Actisense NGT-1 and NGX-1 as actisense). One found: one line on standard error
// names it ("libpcan_usb: auto: socketcan:can0, SocketCAN interface, up, driver gs_usb"), and it
// is opened as if named, with that link's statuses and lines. None: ILLHW, and one line says what
// was looked for and how to name a channel. Several: ILLHW, none opened, and one line lists each
// as a ready setting ("auto: 2 adapters are plugged in: name the one to read, socketcan:can0,
// slcan:/dev/ttyACM0"). VEILLE_BUS_SYS_ROOT, for tests, names a fake tree read in place of /sys.
//
// CAN_Init opens the channel at the bit rate of its bit timing. A socketcan interface is made to
// run at it. Up at that bit rate, with a sample point less than one of the registers' quanta
// from theirs, it is used as it is and no rights are needed. Down, or up at another timing, a
// process with CAP_NET_ADMIN gives it the registers' own quantum, segments and jump width where
// the controller's clock allows them and the kernel takes them, otherwise their bit rate and
// sample point, and brings it up; a process without that right gets ILLNET and one line on
// standard error that says what is wrong and the command that mends it as root (ip link set
// can0 up type can bitrate 250000). An interface that was up at another timing and refuses
// every timing given is brought up again as it was, at its own timing, before CAN_Init returns
// ILLNET: the bus stays with the other programs.
// A vcan interface has no bit timing: up, it is used; down, it is brought up where permitted.
// Triple sampling (BTR1 bit 7) is left to the interface's control mode. virtualcan has no bit
// rate.
//
// virtualcan: "can0" or "can1" on port 35468 of this machine, or "tcp://ADDRESS:PORT/canN" with
// an IPv4 address. Where no server runs on a bus of this machine (any 127.x.x.x), CAN_Init serves
// it on that address and port, until the library is unloaded, also after CAN_Close; a server of
// the driver's that can take no more clients (32, or no descriptor left) refuses new ones until
// one leaves, and one whose thread ended closes its port, served again by the next CAN_Init. Lines
// that are not exactly a frame, from any peer, are dropped, never read as frames. When the
// bus's server ends, the channel stays open, with no frame to read, until CAN_Close.
//
// slcan: "<serial device>[@<line speed>]", the line speed in bit/s, 115200 by default (USB CDC
// adapters ignore it; FTDI-based ones need their own). The device is opened with the caller's
// rights, non-blocking, raw 8N1 without flow control, and held exclusively (flock, TIOCEXCL and
// a UUCP lock file LCK..<device's name> in /run/lock where it may be written, a stale one taken
// over) until CAN_Close or unloading, which remove the lock file. Nothing is written to a device
// that another program holds: one of the caller's own processes (any process for root) that has
// it open, its flock, or a lock file in /run/lock or /var/lock of a program that runs. Processes
// are told by the device node that the kernel names for each of their descriptors, no file of
// theirs looked at (one on a file system that stopped answering costs nothing), the search
// given 0.25 s at most whatever the system holds; past it, the flock and lock files alone. Every
// close of the device lets go of what it has not sent, and its closing wait is set to none
// where its driver lets the caller (root, for most), so that closing never waits for a device
// that takes nothing. The USB gateway's device (ydraw) is opened and held alike. CAN_Init closes the adapter's channel (C, whatever it answers), sets the bit
// rate (S0 to S8 for the rates S names, S5 for 0x011C: on the SJA1000 at 16 MHz of the CANUSB
// those are the very registers asked for, and every adapter takes S; other rates as the
// registers themselves, s and four digits), then opens listen-only: L; where refused, CANable's
// M1 then O; where neither exists, O in normal mode, in which the adapter acknowledges frames
// on the bus, said in one line on standard error. Each command waits at most a second for its
// answer (CR, or BEL for a refusal), however much else the adapter sends meanwhile. Frames come as T, t, R and r lines, with or without the
// adapter's timestamp, in either case; a line that is not exactly one is dropped, never read
// as a frame. While open the link asks for the status flags (F) four times a second, in the same
// stream as the frames, and maps them: error passive to BUSHEAVY, error warning to BUSLIGHT,
// both while reported; data overrun or receive FIFO full to OVERRUN, after each answer that
// reports it (reading the flags clears them); bus error, arbitration lost and transmit FIFO full to nothing (a bus
// error is one error seen; the warning and passive flags say how far errors have gone). An
// adapter that refuses F, or does not answer it within a second, is not asked again. CAN_Close
// sends C and closes the device.
//
// ydraw: an NMEA 2000 gateway in RAW mode (Yacht Devices YDWG-02, YDEN-02, YDNU-02; Actisense
// W2K-1 in RAW ASCII), one frame a text line (YdRawLine.h), only listened to:
// "tcp://HOST[:PORT]" a client of its RAW server (port 1457 when none is given);
// "udp://[ADDRESS]:PORT" its datagrams received on this machine's PORT, from ADDRESS only when
// given; "/dev/..." (optionally "@<line speed>") the USB gateway, which the driver asks for RAW
// mode (DTR raised and the line "0") and reads. CAN_Init waits at most 4 seconds for a name and a
// connection (a Wi-Fi gateway's first attempts may be lost on the radio and sent again after 1
// and 3 s), on the caller's thread; every address of the name is tried in turn within them, the
// next one beside an address that has not answered within 0.25 s, the first connection made
// taken; reading never waits. Every frame is extended, so message
// type 0 receives none. A line that is not exactly a frame ended by CR LF (too long, bad digits,
// a missing field, nine data bytes, an identifier above 29 bits, LF alone, CR elsewhere, NUL
// bytes, a datagram's line cut off) is dropped whole, never read as one, and reading goes on at
// the next LF; a datagram's lines stand alone. A gateway that sends nothing is no fault: a
// connection silent for 10 s is probed, and one whose gateway no longer answers (16 s) is lost.
// A lost TCP connection is sought again, once a second, until CAN_Close, the name resolved again
// each time (a gateway back at another address under its name is found), on the link's thread;
// frames come again on the same channel once it is back. A new connection is the gateway back
// once it has carried a line: until then reads still say ILLNET, so a server that accepts and
// closes at once never shows as the gateway. Over UDP the socket holds in the kernel about one second of
// a full bus with CAP_NET_ADMIN, what net.core.rmem_max allows without (about 510 datagrams by
// default); UDP itself may lose datagrams on the network, which no one can tell.
//
// actisense: "<serial device>[@<line speed>]" (115200 by default), an Actisense NGT-1 or NGX-1,
// or a gateway that speaks their binary protocol (Yacht Devices' YDNU-02 in its N2K mode), its
// device opened and held as slcan's. CAN_Init first asks for CAN Direct, the bus's own frames
// (operating mode 5, A1 11 05 00), and waits at most a second for the gateway's answer; where it
// refuses it, answers from another mode or says nothing, it sets the operating mode "receive all"
// (A1 11 02 00) and waits at most a second for the acknowledgment; a gateway that refuses that,
// or answers from another mode, as an NGX-1 outside its transfer mode does, is set to transfer
// mode (A1 11 01 00) first, half a second given to its restart, and asked again. Which one the
// gateway passes is said in one line on standard error: "libpcan_usb: actisense:<interface>: CAN
// Direct (operating mode 5): the bus's own frames", or "...: no CAN Direct (operating mode 5) on
// this gateway: every PGN passes (mode 2), the frames of its joined messages split again".
// Messages and frames before the acknowledgment of CAN Direct or "receive all" are let go, those
// sent while the gateway restarts among them, whatever the other acknowledgments say: none
// reaches the queue or the recording. A gateway that leaves "receive all" unanswered for that
// second but passes messages meanwhile (some gateways in their NGT-1 mode answer no command) is
// read as it sends them: CAN_Init returns 0 and says in one line on standard error that the
// command went unanswered; the messages of that second are let go. Whatever the gateway then
// sends is read: each message, 0x93 (an NGT-1's) or 0xD0 (BST-D0, an NGX-1's or W2K-1's), becomes the
// frames the bus carried for it (MessageFrames.h; the fast-packet sequence bits are the driver's
// for 0x93, the gateway's own for 0xD0); each frame, 0x95 (BST-95, CAN Direct), is itself, its
// identifier as the gateway gives it; all extended, so message type 0 receives none. A frame whose
// checksum or length disagrees, a DLE error, a frame without end (longer than a 0xD0 message of
// 1 785 bytes) or a message or frame whose fields are out of range (a 0x95 frame of more than 8
// bytes) is let go, never read as frames, and reading goes on at the next DLE STX. The gateway's
// system status reports, each of the time since the one before, are read for messages it dropped
// or deleted: OVERRUN on the first read after each report that tells of them. CAN_Close closes the
// device.
// "tcp://HOST:PORT" (the port always given: Actisense documents none) is the data server of a
// gateway in its Actisense data mode (W2K-1, PRO-NDC-1E2K): it is asked nothing, each of its
// frames read as above; it is reached, waited for and sought again after a loss as a ydraw
// gateway's TCP server is (the same bounds, the same ILLNET until a new connection has carried
// bytes). Its statuses and their lines there are n2kascii's over TCP, said as
// "libpcan_usb: actisense:tcp://...: ..."; "tcp://" without a port, or "udp://", is ILLHW.
//
// ikonvert: a Digital Yacht iKonvert on USB, "<serial device>[@<line speed>]" (230400 by
// default; opened and held as slcan's device), or a NavLink2, "tcp://HOST:PORT" (reached as
// ydraw's TCP gateway, within 4 seconds, every address of the name tried). The gateway hands on
// whole NMEA 2000 messages, one "!PDGY" line each (IkonvertLine.h); each becomes the frames the
// bus carried for it (MessageFrames.h), extended, so message type 0 receives none. Only listened
// to. CAN_Init sends $PDGY,N2NET_OFFLINE, for the NavLink2 $PDGY,N2NET_MODE,15, then
// $PDGY,N2NET_INIT,ALL, each awaiting its answer for at most a second however many lines come
// meanwhile ($PDGY,ACK,<command>; the NavLink2's $PDGY,TEXT for N2NET_OFFLINE;
// $PDGY,NAK,<number>,<why> a refusal); messages that come before the last answer, those after an
// earlier one's among them, are let go. Status lines ($PDGY,000000,...) are no frames. A message
// without data (its payload field empty) is a frame of no bytes, as for every message gateway. A
// line that is not exactly a message (bad base64, a field out of range, two lines run together,
// one longer than a message line can be) is dropped whole, reading going on at the next LF. A lost
// TCP connection is sought again once a second until CAN_Close, the gateway set up again on each.
// Its statuses, beside those of every channel:
//   CAN_Init     HWINUSE  another program holds the serial device
//                ILLHW    no such device, not a serial device, a line speed that is not a number,
//                         an interface that names no gateway (tcp:// without its port, udp://),
//                         a host that the name service does not know; a USB gateway that does
//                         not answer a command within a second (no iKonvert, not at that line
//                         speed, another program that reads it too) or goes away meanwhile
//                ILLNET   a command refused: the line gives the command and the NAK's number
//                         and words; no permission to open the device, a line speed it does not
//                         have; a NavLink2 that refuses the connection, does not answer within 4
//                         seconds or a command within a second, or closes the connection
//   CAN_Read     QRCVEMPTY with ILLNET while the NavLink2's connection is lost and sought again,
//                         until it is set up again; with ILLHW once the USB gateway is pulled
//                         out, until CAN_Close
//   CAN_Write    XMTFULL  always: a gateway is only listened to
// Its CAN_Init waits 1 s at most for each command left unanswered (the first ends it), a
// NavLink2's name and connection 4 s at most before; CAN_Close nothing.
//
// n2kascii: a message gateway's N2K ASCII output (Actisense W2K-1), one whole NMEA 2000 message
// a text line (N2kAsciiLine.h), only listened to: "tcp://HOST:PORT" a client of its server (the
// port always given: there is no default),
// "udp://[ADDRESS]:PORT" its datagrams, reached, read, sought again and reported as ydraw's
// network gateways are (above). Each message becomes the frames the bus carried for it
// (MessageFrames.h: one frame, fast-packet frames whose sequence bits are the driver's own, or the
// transport protocol's broadcast), all extended; a message without data (nothing after the PGN's
// space) one frame of no bytes. A line that is not exactly a message ended by
// LF (CR LF also taken: bad digits, a payload of odd length or beyond 1 785 bytes, a priority
// above 7, a PGN beyond 18 bits, a time of day that is none, two lines run together, a line
// without end) is dropped whole and costs nothing but itself.
//
// mxpgn: a ShipModul MiniPlex-3 (-N2K) that passes the bus's frames on as $MXPGN sentences
// (MxpgnSentence.h), only listened to: "tcp://HOST:PORT" a client of its TCP server (no port
// when none is given), "udp://[ADDRESS]:PORT" and "<serial device>[@<line speed>]" (115200 by
// default) as ydraw's, opened, waited for, held and reconnected as ydraw's, nothing written to
// the serial device. Each received frame's sentence (attribute bit 15 clear), bare or inside a
// TAG block, is one extended frame, its identifier built from the priority, PGN, source and, for
// an addressed PGN, the destination in the PGN's low byte; message type 0 receives none. Other
// sentences, a frame the host sends (bit 15 set), a checksum of the sentence or of its TAG block
// that does not match, a length that disagrees with the data, more than 8 bytes, a PGN beyond
// 18 bits or a line longer than 256 characters with its CR (whatever its first ones say) are let
// go, never read as frames. Its statuses and their lines are ydraw's, said as
// "libpcan_usb: mxpgn:<interface>: ..."; an interface that names no MiniPlex is ILLHW.
//
// pcdin: a gateway that writes the bus's whole messages as SeaSmart.Net's $PCDIN sentences
// (PcdinSentence.h) among its other NMEA 0183 sentences (Yacht Devices YDWG-02, YDEN-02; Chetco's
// SeaSmart gateways), only listened to: "tcp://HOST:PORT", "udp://[ADDRESS]:PORT" and
// "<serial device>[@<line speed>]" (115200 by default) as mxpgn's, opened, waited for, held and
// reconnected as mxpgn's, nothing written to the serial device. Each message's sentence, bare or
// inside a TAG block, becomes the frames the bus carried for it (MessageFrames.h), all extended.
// A sentence carries neither priority nor destination: every frame has priority 0, and a message
// of an addressed PGN (PDU format below 240) goes to every device, 255 in its identifier's PDU
// specific byte, as canboatjs reads it; a transport protocol's broadcast has priority 7 as every
// gateway's has. Other sentences, a checksum of the sentence or of its TAG block that does not
// match, a PGN beyond 18 bits, a payload of odd digits or beyond 1 785 bytes, a time field that is
// not 1 to 8 digits of base 32 are let go, never read as frames. Its statuses and their lines are
// mxpgn's, said as "libpcan_usb: pcdin:<interface>: ..."; an interface that names no gateway is ILLHW.
//
// candump: "tcp://HOST[:PORT]" (port 2599 when none is given), a server of can-utils' candump log
// lines (CandumpLine.h), such as an ESP32 gateway's candump server or `candump -L can0` piped to a
// socket, only listened to. It is reached, waited for and sought again after a loss as a ydraw
// gateway's TCP server is (the same bounds, the same ILLNET until a new connection has carried a
// line). Standard and extended frames and remote requests are read; message type 0 receives the
// standard ones. A line that is not exactly a frame ended by LF (CAN FD, an error frame, dots
// between bytes, CR LF, a missing field, nine data bytes, too long) is dropped whole.
//
// socketcand: "tcp://HOST[:PORT]/<interface>" (port 29536 when none is given), a socketcand
// server of a remote computer's SocketCAN interface (SocketcandMessage.h), or "auto": the one
// interface that socketcand's beacons received on UDP port 42000 (shared with this machine's
// other listeners) name within 3 s, whose server is then used as one named. The server is
// reached, waited for and sought again after a loss as a ydraw gateway's TCP server is; on each
// connection the driver awaits its "< hi >", sends "< open <interface> >" then "< rawmode >",
// each awaited at most 1 s ("< ok >"), and sends nothing more: no frame, no bit rate (the remote
// interface runs as its computer set it). A connection made again is the server back once it has
// answered. Standard and extended frames are read; message type 0 receives the standard ones;
// error frames set the bus state (bus off: BUSOFF; restarted: cleared). A message that is not
// exactly a frame or an error frame is dropped, costing nothing but itself: what lies before its
// last '<' is no part of it. Its statuses, beside those of every channel:
//   CAN_Init     ILLHW    an interface that is neither form, a host that the name service does
//                         not know; a server that does not serve the interface (its "< error ...
//                         >" answer in the line); auto: several interfaces announced, the line
//                         listing each as a channel
//                ILLNET   the server refused the connection, did not answer within 4 s, or
//                         could not be reached; said nothing within 1 s, closed the connection
//                         or answered otherwise than socketcand (the line quotes it); auto: no
//                         beacon named an interface within 3 s
//                NETINUSE auto: another program holds UDP port 42000 without sharing it
//   CAN_Read     QRCVEMPTY with ILLNET while the connection is lost and sought again, until a new
//                         one has been answered; with BUSOFF after a bus-off error frame
//   CAN_Write    XMTFULL  always: nothing is sent on the bus
// Its CAN_Init waits 4 s at most for the name and the connection, then 1 s at most for each of
// three answers; auto 3 s before; CAN_Close nothing.
//
// Reception runs on the driver's own thread, into a receive queue of ReceiveQueueCapacity (4096)
// frames: more than a second of a saturated 250 kbit/s bus. A link that reads a stream whose far
// end can wait (the TCP connection of ydraw, n2kascii, mxpgn, candump, socketcand and the
// NavLink2; the serial device of a ydraw, mxpgn, actisense or ikonvert gateway) takes no more
// of it while the queue lacks room for what one read may bring (StreamReadRoom, 1024 frames):
// the bytes wait in the kernel's buffers and the sender with them (TCP's own flow control), and
// nothing is lost, however long the reader is behind. Where the far end cannot wait (UDP
// datagrams, a socketcan controller, an slcan adapter's bus, a virtual bus), the queue full loses
// the newest frames, each a loss told (QOVERRUN), the link's thread reading as fast as ever.
// Before it, a socketcan channel's socket holds in the kernel about one second
// of a full bus more with CAP_NET_ADMIN, what net.core.rmem_max allows without (555 frames by
// default).
//
// Recording: the environment variable VEILLE_BUS_RECORD, read by each CAN_Init that succeeds,
// names a file to which every frame that the link receives from then until CAN_Close, whether
// the queue takes it or loses it, is appended as can-utils' candump -l writes it
// (CandumpLine.h): "(SECONDS.MICROSECONDS) INTERFACE ID#DATA", the time the wall clock's when
// the link's thread received the frame, the interface the channel's own (Recording.h): a
// socketcan interface's name, a virtual bus's can0 or can1, a socketcand server's remote bus,
// slcan0 for a serial adapter, a gateway's or server's kind (ydraw, actisense, ikonvert,
// n2kascii, mxpgn, pcdin, candump, socketcand found by its beacon). Unset or
// empty, nothing is recorded. The link's thread copies each line into a buffer of
// RecordingBufferSize (1 MiB) and never waits on the file; the recording's own thread writes it
// out at least every RecordingWriteInterval (0.25 s) and syncs it to the disk at least once a
// second, and at CAN_Close and unloading. A file too slow, a disk full or a pipe whose reader
// left (no SIGPIPE reaches the program) loses lines, never frames: once it takes lines again, a
// comment line "# N lines not written" stands where they are missing. A file that cannot be
// opened (or a pipe nobody reads, a folder whose file system makes no files) is one line on
// standard error that says what mends it, and CAN_Init's status is the link's, nothing
// recorded. A link at the file's end is followed only when it is the user's own or the
// folder owner's, as the kernel's protected_symlinks does; another user's ("... is a link of
// another user's (uid N) in a folder not theirs, which is not followed, ...") and a disk's
// device ("... is a disk's device, not a file, ...") are refused so. A pipe or a terminal is
// written as a file is.
// CAN_Close and unloading wait for the last write and sync of what is held, as long as the
// disk takes, and at most RecordingLastWriteBound (1 s) for a pipe that takes no more; what it
// still holds then is let go.
//
// Statuses:
//   CAN_Init     0             the channel is open for reception
//                ILLPARAMVAL   the bit timing gives no valid bit rate, or the message type is
//                              neither 0 (standard frames) nor 1 (standard and extended)
//                HWINUSE       the channel is already open; slcan, ydraw and actisense: another
//                              program holds the serial device (has it open, its flock or a lock file),
//                              which is left to it; the line names the program and its process
//                              id where they are seen
//                NOVXD         a channel kind other than socketcan, virtualcan, slcan, ydraw,
//                              actisense, ikonvert, n2kascii, mxpgn, pcdin, candump and socketcand
//                              (said in one line on standard error that names the known kinds),
//                              or a kernel without CAN sockets
//                ILLHW         no such interface, or one that is not CAN (also a channel
//                              setting without "plugin:", said in one line on standard error);
//                              auto: no adapter plugged in, or several (the line lists them);
//                              slcan, ydraw and actisense: no such device, one that is not a
//                              serial device, a setting whose line speed is not a number; slcan:
//                              an adapter that does not answer within a second (no slcan
//                              adapter, not at that line speed, or another program that reads
//                              it too, such as ModemManager probing a device just plugged in,
//                              which the line says with the command that names it); ydraw and
//                              n2kascii: an interface that names no gateway, a host that the
//                              name service does not know; ydraw: a USB gateway that takes no
//                              command within a second; actisense: no answer within a second to
//                              the command that passes every PGN, nor any message meanwhile (no
//                              such gateway, not at that line speed, or another program that
//                              reads it too), an interface that is neither a serial device nor
//                              tcp://HOST:PORT; candump: an
//                              interface that names no server (not tcp://HOST[:PORT]), a host
//                              that the name service does not know
//                ILLNET        socketcan: the interface could not be made to run at the bit
//                              timing (see above); virtualcan: the server refused the
//                              connection, or did not take it within 0.2 s; slcan, ydraw and
//                              actisense: no permission to open the serial device (the line
//                              names its group and the command: sudo adduser $USER dialout, then
//                              log in again), a line speed the device does not have; slcan: the
//                              bit rate or the opening of the channel refused by the adapter;
//                              ydraw and n2kascii: the gateway refused the connection (its RAW
//                              or N2K ASCII server is not enabled on that port), did not answer
//                              within 4 seconds, or could not be reached; actisense: the gateway
//                              refused to pass every PGN (the line gives its error code) or
//                              stayed in another operating mode; candump: the server refused the
//                              connection (nothing listens on that port), did not answer within
//                              4 seconds, or could not be reached
//                NETINUSE      ydraw and n2kascii: another program holds the UDP port
//                RESOURCE      the system gave no socket (CAN, netlink, TCP or UDP), file
//                              descriptor, memory (the filter of standard frames) or thread
//                Every CAN_Init that fails says why in one line on standard error; an
//                slcan line names the device and says what mends it, a gateway's or server's
//                reads "libpcan_usb: <plugin>:<interface>: <what is wrong, what mends it>".
//                (ikonvert's, mxpgn's, pcdin's, socketcand's and actisense's over TCP are in their
//                paragraphs above.)
//   CAN_Read     0             `message` holds the oldest queued frame
//                QOVERRUN      the first read after frames were lost since the last such read:
//                OVERRUN       QOVERRUN when the receive queue was full (never over a stream
//                              whose far end waits, above) or the kernel dropped
//                              frames or datagrams for want of room in the socket's buffer (each
//                              rise of its drop count; for socketcan also before any socket,
//                              where its backlog of received frames was full), OVERRUN when the
//                              controller, the slcan adapter or the actisense gateway reported
//                              its own receive overflow or messages it dropped (each report;
//                              socketcan reads the interface's counters of both four times a
//                              second); with the conditions below, QRCVEMPTY only when no frame
//                              is queued. This read gives no frame: those queued stay, in order,
//                              for the reads that follow. Losses between two reads are told once; losses that
//                              go on are told again after each new one; while the reader is
//                              behind (no read found the queue empty since), at most once in
//                              FramesBetweenLossReads (64) frames read
//                QRCVEMPTY     no frame, together with the present bus state (BUSLIGHT: error
//                              warning, BUSHEAVY: error passive, BUSOFF: bus off), the state of
//                              a socketcan interface (ILLNET while it is down, ILLHW once it is
//                              gone), of an slcan device (ILLHW once it is gone) or of a ydraw
//                              or n2kascii gateway (ILLNET while its TCP connection is lost and
//                              sought again, until a new one has carried a line; ILLHW once the USB
//                              gateway is pulled out, until CAN_Close; of an actisense gateway,
//                              ILLHW once pulled out, until CAN_Close; of a candump server as of
//                              a ydraw gateway's TCP connection)
//                ILLCLIENT     the channel is not open: before CAN_Init, after CAN_Close
//   CAN_Status   the present conditions, without using up the losses: the bus state, the
//                interface's state, QRCVEMPTY when the queue is empty, QOVERRUN and OVERRUN
//                while not yet told by CAN_Read; ILLCLIENT when the channel is not open
//   CAN_Write    0 sent; ILLPARAMVAL for a length above 8 or an identifier too large for its
//                kind; XMTFULL when the device does not take the frame (virtualcan: the server
//                takes nothing more for now, or has ended the connection; slcan: always, the
//                adapter being opened for reception only; ydraw, actisense, ikonvert, n2kascii,
//                mxpgn, pcdin, candump and socketcand: always, a gateway or server is only listened to); for
//                socketcan, ILLNET
//                while the interface is down and ILLHW once it is gone; ILLCLIENT when closed
//   CAN_Close    0 closed and the queue emptied, a socketcan interface left as it is (up, at its
//                bit timing, for other programs); ILLCLIENT when not open
//   CAN_VersionInfo  0, the version text written into the caller's VersionInfoSize bytes
// A null message or text pointer gives ILLPARAMVAL.
//
// Bus states come from the error frames that the device reports: bus off gives BUSOFF, a
// controller reaching error passive BUSHEAVY, its warning level BUSLIGHT; back to error active
// or a controller restart (restart-ms, ip link set can0 type can restart) clears them. For
// socketcan they also come from the controller's state as netlink reports it when CAN_Init
// opens the channel, so a bus already error passive or off shows at once. A read that returns
// a frame returns 0 whatever the bus state. CAN FD frames, which a classic CAN controller cannot
// receive, are not queued.
//
// A socketcan interface taken down while the channel is open (ip link set can0 down): reads say
// ILLNET, also while the frames that came before are read. Brought up again, as netlink tells at
// once or as frames arriving again show, reads no longer say so, it delivers again on the same
// channel, at whatever bit timing it was given, and its bus state is read afresh. One that goes
// away (its adapter pulled out): reads say ILLHW until CAN_Close, also once an adapter of the
// same name is back, which a new CAN_Init opens, bringing it up where permitted. Frames that
// came before are read first.
//
// An slcan device or a USB gateway that goes away while open (pulled out: a read error or a
// hang-up): reads and CAN_Status say ILLHW until CAN_Close, the link reading nothing more
// meanwhile; frames that came before are read first. Plugged back, a new CAN_Init opens it.
//
// Unloading the library, or the end of the process, closes an open channel, stops the driver's
// threads and ends the buses that the driver serves.
//
// How long a call keeps its caller (the window's thread) waiting. The driver's threads wait only
// on their own sockets and stop at once: each wake reads one batch at most, so that no flood of
// frames, lines or datagrams, taken or dropped, keeps them from the request to stop; the caller
// waits on nothing of theirs. In the common
// cases CAN_Init, CAN_Close and unloading each return within a few milliseconds: the kernel
// takes a netlink request within the call that sends it, and a bus of this machine takes or
// refuses a connection at once. The bounds beyond: socketcan's CAN_Init waits at most 50 ms for
// each of its netlink answers (up to six) that would not come; virtualcan's CAN_Init 0.2 s for
// a server that answers no one (then ILLNET), CAN_Close 0.1 s for a server that stopped reading
// what was written; unloading 0.1 s for each client of a bus served here that takes nothing
// more, 1 s in all while they keep taking it slowly; slcan's CAN_Init 1 s for the command that
// an adapter leaves unanswered (the first one ends it), CAN_Close 0.2 s for its C; the
// channel auto's look at sysfs before the link it finds, well under a millisecond; the
// gateways' CAN_Init (ydraw, n2kascii, mxpgn, pcdin, candump, ikonvert, socketcand and actisense
// over the network)
// 4 s in all for a gateway's name and connection (1 s to take the USB gateway's mode switch),
// ikonvert's and socketcand's 1 s more for each answer of their greeting, socketcand's auto 3 s
// listening for beacons first, actisense's 1 s for an unanswered command (4.5 s at most for an
// NGX-1 without CAN Direct put back in its transfer mode); each answer's bound holds however much
// the far end sends meanwhile; a serial device's opening 0.25 s more at most for the search of
// another program that has it open; their CAN_Close nothing, a lost connection and its name
// being sought on the link's own thread. The worst case is the kernel's own: bringing up a
// controller, or taking it down, runs its device driver within the netlink call
// (a USB adapter's control transfers, each bounded by that driver), after any other change of
// the network that holds the kernel's lock; the driver cannot cut that short without leaving
// the interface half configured, so CAN_Init lasts as long as the kernel takes. The socketcan
// thread's questions about its interface (its counters, four times a second) are taken under
// the same lock within the call that sends them, so CAN_Close may wait as long for the thread.
#pragma once

#include "CanDriver.h"

#define PCAN_USB_EXPORT extern "C" __attribute__((visibility("default")))

PCAN_USB_EXPORT DriverStatus CAN_Init(uint16_t bitTiming, int msgType);
PCAN_USB_EXPORT DriverStatus CAN_Close();
PCAN_USB_EXPORT DriverStatus CAN_Status();
PCAN_USB_EXPORT DriverStatus CAN_Write(const CanMsg* message);
PCAN_USB_EXPORT DriverStatus CAN_Read(CanMsg* message);
PCAN_USB_EXPORT DriverStatus CAN_VersionInfo(char* text);
