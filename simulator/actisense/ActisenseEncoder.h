// What an Actisense gateway sends of each of the bus's frames, in the form it is set to, free of
// Qt so that tests take it alone:
//
//   BST-93   an NGT-1's messages: a single frame is its message, a fast packet's frames are
//            joined into theirs
//   BST-D0   an NGX-1's or W2K-1's messages: a single frame is its message, a fast packet's
//            frames are joined into theirs, told with its sequence; the transport protocol's
//            frames are left out
//   BST-95   CAN Direct: each frame as it is
//
// Only extended data frames of up to 8 bytes are the bus's; others are left out.
#pragma once

#include "ActisenseFrame.h"
#include "CanDriver.h"
#include "MessageJoiner.h"

#include <cstdint>
#include <optional>
#include <string_view>

enum class ActisenseForm { Bst93, BstD0, Bst95 };

// "bst-93", "bst-d0", "bst-95"; nothing for any other.
std::optional<ActisenseForm> ParseActisenseForm(std::string_view name);

class ActisenseEncoder {
public:
    enum class Outcome { Sent, Joining, LeftOut };

    explicit ActisenseEncoder(ActisenseForm form) : form_(form) {}

    // Writes into `sent` what the gateway sends once `frame` is on the bus, its clock at
    // `milliseconds`: Sent, or Joining where the frame only adds to a message not yet whole.
    Outcome Take(const CanMsg& frame, uint32_t milliseconds, ActisenseFrameBytes& sent);

private:
    ActisenseForm form_;
    MessageJoiner joiner_;
};
