// What CAN_Init does with the interface it is to open, from what netlink says of it, and the
// line it says on standard error when it cannot.
#pragma once

#include "InterfaceAnswer.h"

#include <string>

enum class InterfaceStep {
    UseAsIs,      // up, at the registers' bit rate, or with no bit timing to give (vcan)
    BringUp,      // down, with no bit timing to give
    Configure,    // a controller that is down: give it the timing, bring it up
    Reconfigure,  // a controller up at another timing: take it down, give it the timing, bring it up
};

struct InterfacePlan {
    InterfaceStep step;
    can_bittiming timing;  // for Configure and Reconfigure
};

InterfacePlan PlanFor(const InterfaceFacts& facts, uint16_t bitTiming);

// One line: what is wrong with `interface` and, when the process lacked the right to carry out
// `plan` (EPERM), the command that mends it as root; otherwise the error.
std::string PlanFailureText(const std::string& interface, const InterfaceFacts& facts,
                            uint16_t bitTiming, const InterfacePlan& plan, int error);
