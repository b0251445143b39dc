// The simulator's exit codes, after the BSD sysexits conventions.
#pragma once

enum ExitCode {
    ExitDone = 0,          // ran to its end, or stopped by SIGINT or SIGTERM
    ExitUsage = 64,        // the command line is wrong
    ExitBadLog = 65,       // the log has a malformed line under --strict, or no frame at all
    ExitNoLog = 66,        // the log cannot be opened or read
    ExitNoChannel = 69,    // the CAN channel cannot be opened, written or kept
};
