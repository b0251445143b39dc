#include "CaptureFile.h"

#include "CanLog.h"
#include "EventLoopWait.h"

#include <cstdint>
#include <fstream>
#include <string>

CaptureFile ReadCapture(const char* path)
{
    CaptureFile capture{QString::fromLocal8Bit(path), {}, 0, 0};
    std::ifstream log(path);
    int64_t first = -1;
    int64_t last = 0;
    for (std::string line; std::getline(log, line);) {
        const ParsedLine parsed = ParseLogLine(line);
        if (parsed.kind != LineKind::Frame)
            continue;
        ++capture.frames;
        last = parsed.entry.micros;
        if (first < 0) {
            first = last;
            const size_t start = line.find(' ') + 1;
            capture.logInterface = QString::fromStdString(line.substr(start, line.find(' ', start) - start));
        }
    }
    if (capture.frames == 0 || capture.logInterface.isEmpty())
        Fail("cannot read the capture");
    capture.spanMs = int((last - first) / 1000);
    return capture;
}
