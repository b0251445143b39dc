#include "ThreadPilote.h"

#include "FrameTable.h"
#include "TimeBase.h"

ThreadPilote::ThreadPilote(bool CreateSuspended) : TThread(CreateSuspended)
{
    AfterConstruction();
}

ThreadPilote::~ThreadPilote() { TerminateAndWaitFor(); }

// No sleep or yield between passes: the loop polls as fast as the main thread serves it.
void ThreadPilote::Execute()
{
    if (Terminated())
        return;
    StartTimeBase();
    do {
        UpdateTimeBase();
        CurrentTime = TimeBase;
        Synchronize([this] { ProcessFrame(); });
    } while (!Terminated());
}

void ThreadPilote::ProcessFrame() { ::ProcessFrame(); }
