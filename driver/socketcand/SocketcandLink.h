// A link to a socketcand server (SocketcandMessage.h), the computer that holds the adapter
// serving its SocketCAN interfaces over TCP: its interface is tcp://HOST[:PORT]/BUS, PORT 29536
// when left out, or auto, the one interface that the servers' beacons name (SocketcandBeacon.h).
// Each connection greets the server: the bus opened, raw mode asked for, each answer awaited at
// most AnswerTimeout. It is then read and sought again as every gateway is
// (GatewayLink.h), the server's messages ending at '>', and moves every exact frame into the
// receive queue; nothing is sent on the bus. The bus runs at whatever bit rate its computer gave
// it: that is not the client's to set.
#pragma once

#include "GatewayLink.h"
#include "SocketcandMessage.h"

#include <chrono>
#include <string>
#include <string_view>

class SocketcandLink : public GatewayLink {
public:
    // A server answers at once; one that says nothing for this long is none.
    static constexpr std::chrono::milliseconds AnswerTimeout{1000};

    explicit SocketcandLink(ReceiveQueue& queue)
        : GatewayLink(queue, "socketcand", "socketcand", MaxSocketcandPieceLength, '>')
    {
    }
    ~SocketcandLink() override { Close(); }

    // What CAN_Init returns for a socketcand channel (PcanUsb.h); each failure is said in one
    // line on standard error.
    DriverStatus Open(const std::string& interface, uint16_t bitTiming, uint32_t bitRate,
                      bool standardOnly) override;

private:
    enum class Heard { Message, Silent, Closed, Stopped };

    // The one interface that the beacons name; otherwise the status, its line said.
    DriverStatus FindByBeacon(SocketcandPlace& place) const;
    Greeting Greet(int socket, int stop) override;
    // The server's next message, from its '<' up to and without its '>', into `message`.
    Heard Await(int socket, int stop, std::string& message) const;
    // What the server did instead of answering `request` ("" for the greeting) as socketcand does.
    Greeting Unanswered(Heard heard, std::string_view request, const std::string& said) const;
    void TakeLine(std::string_view piece) override;

    std::string host_;     // the server's, as the channel names it or its beacon gives it
    std::string bus_;      // the server's interface
    bool standardOnly_ = false;  // the thread's, once open
};
