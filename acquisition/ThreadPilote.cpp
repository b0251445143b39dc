#include "ThreadPilote.h"

#include "FrameTable.h"
#include "TimeBase.h"

ThreadPilote::ThreadPilote(bool CreateSuspended) : TThread(CreateSuspended)
{
    AfterConstruction();
}

ThreadPilote::~ThreadPilote() { TerminateAndWaitFor(); }

// No sleep or yield between passes: the loop polls as fast as the main thread serves it. A pass
// that read a frame says so, which lets the hand-offs meet spinning while the bus is busy.
void ThreadPilote::Execute()
{
    if (Terminated())
        return;
    StartTimeBase();
    do {
        UpdateTimeBase();
        CurrentTime = TimeBase;
        Synchronize([this] { return ProcessFrame(); });
    } while (!Terminated());
}

bool ThreadPilote::ProcessFrame() { return ::ProcessFrame(); }
