// The boat's capture that canplayer plays: a candump log, read once for what the run needs.
#pragma once

#include <QString>

struct CaptureFile {
    QString path;
    QString logInterface;  // the interface its lines name, for canplayer's mapping
    int frames = 0;
    int spanMs = 0;
};

CaptureFile ReadCapture(const char* path);
