// Where a MiniPlex's $MXPGN sentences come from, as the interface of an mxpgn channel names it:
//
//   tcp://HOST:PORT             a client of the MiniPlex's TCP server
//   udp://[ADDRESS]:PORT        datagrams received on this machine's PORT, from ADDRESS only when given
//   /dev/...[@<line speed>]     its serial device, at DefaultLineSpeed when none is given
//
// The same forms as a ydraw channel's, but a MiniPlex has no port of canboat's to fall back on.
#pragma once

#include "YdRawInterface.h"

#include <optional>
#include <string_view>

// Nothing for an interface that names no MiniPlex.
std::optional<YdRawInterface> ParseMxpgnInterface(std::string_view interface);
