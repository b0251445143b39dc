// One run of the simulator: connect to the channel, send a timeline's frames when they are due,
// then close the channel so that every frame written has left, and report.
#pragma once

#include "ActisenseEncoder.h"
#include "CanDriver.h"
#include "Channel.h"
#include "ExitCodes.h"
#include "SlcanAdapter.h"
#include "VirtualCanRelay.h"

#include <QCanBusDevice>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

class FrameSource;

class SimulatorRun : public QObject {
    Q_OBJECT

public:
    // `reportRate` adds the achieved rate to the report.
    SimulatorRun(ChannelName channel, FrameSource& source, bool reportRate, QObject* parent = nullptr);
    ~SimulatorRun() override;

    // How the simulator answers as an slcan adapter, on the channel slcan:pty; before Start.
    void SetSlcanAdapter(const SlcanAdapterOptions& options) { slcanAdapter_ = options; }
    // Which Actisense gateway the simulator is, on an actisense channel; before Start.
    void SetActisenseForm(ActisenseForm form) { actisenseForm_ = form; }

    void Start();
    // Stops sending and closes the channel.
    void Stop();

signals:
    void Ended(int exitCode);

private:
    enum class Phase { Idle, Connecting, Sending, Closing, Ended };

    void OnStateChanged(QCanBusDevice::CanBusDeviceState state);
    void OnDeviceError(QCanBusDevice::CanBusError error);
    void SendDue();
    bool Write(const CanMsg& message);
    void Close(int exitCode);
    void Fail(const QString& why);
    void OpenDevice();
    void End();
    void StopServing();
    void Report() const;

    ChannelName channel_;
    FrameSource& source_;
    bool reportRate_;
    SlcanAdapterOptions slcanAdapter_;
    ActisenseForm actisenseForm_ = ActisenseForm::Bst93;
    std::unique_ptr<VirtualCanRelay> relay_;  // the virtual bus, when this program serves it
    std::unique_ptr<QCanBusDevice> device_;
    Phase phase_ = Phase::Idle;
    int exitCode_ = ExitDone;
    QTimer pace_;
    QTimer deadline_;
    QElapsedTimer clock_;
    std::optional<CanMsg> unsent_;  // taken from the timeline, not yet written
    bool writing_ = false;
    int64_t sent_ = 0;
    int64_t firstSentNs_ = 0;
    int64_t lastSentNs_ = 0;
};
