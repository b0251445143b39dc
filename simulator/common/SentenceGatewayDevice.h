// The simulator as a gateway that passes the bus on as NMEA 0183 sentences of one format (a
// MiniPlex's $MXPGN, a SeaSmart gateway's $PCDIN), among sentences of its own, served as the RAW
// gateway serves its lines (GatewayDevice.h):
//
//   tcp://ADDRESS:PORT   serves them on that address and port to every client; connected once
//                        the first client has come
//   udp://HOST:PORT      sends them in datagrams to HOST:PORT
//   pty                  a pseudo-terminal that behaves as a USB gateway sending unasked: its
//                        device's name on standard output, the sentences once the reader has
//                        opened it and thrown away what it held before
//
// As a real gateway's stream, it is not the format's sentences alone: a time sentence ($GPZDA)
// now and then, and some sentences inside a TAG block that names the gateway and the time, so
// that a reader shows only the bus. Each format says which frames it leaves out.
#pragma once

#include "GatewayDevice.h"

#include <cstdint>
#include <optional>
#include <string>

class SentenceGatewayDevice : public GatewayDevice {
    Q_OBJECT

public:
    bool writeFrame(const QCanBusFrame& frame) override;

protected:
    // `lines` names the sentences in the line that says where they are served; `tagSource` is
    // the gateway's name in its TAG blocks.
    SentenceGatewayDevice(const Place& place, const char* lines, const char* tagSource)
        : GatewayDevice(place, lines), tagSource_(tagSource)
    {
    }
    // The place of a tcp://, udp:// or pty interface; nothing for any other.
    static std::optional<Place> SentencePlace(const QString& interface);

    // The format's sentence for `frame`, without its line end; nothing where the frame sends none
    // (left out, or a part of a message still being joined).
    virtual std::optional<std::string> SentenceOf(const QCanBusFrame& frame) = 0;

    bool open() override;
    void OnPtyReadable() override;

private:
    const char* tagSource_;
    uint64_t sent_ = 0;
};
