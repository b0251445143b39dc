// The acquisition thread: pass after pass it stamps CurrentTime and hands one frame pass to
// the main thread, waiting until it has run, until it is told to stop.
#pragma once

#include "Thread.h"

class ThreadPilote : public TThread {
public:
    explicit ThreadPilote(bool CreateSuspended);
    ~ThreadPilote() override;

protected:
    void Execute() override;

private:
    bool ProcessFrame();
};
