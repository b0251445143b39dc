// A driver whose CAN_Read serves a scripted list of (status, message) answers, and the
// in-memory window controls that the frame pass writes. Shared by the core's tests, fuzzer
// and benchmark.
#pragma once

#include "CanDriver.h"
#include "FormControls.h"
#include "FrameTable.h"
#include "TextGrid.h"

#include <cstring>
#include <string>
#include <vector>

struct ReadAnswer {
    DriverStatus status;
    CanMsg message;
};

inline CanMsg Frame(uint32_t id, std::vector<uint8_t> data, uint8_t msgType = MsgTypeExtended)
{
    CanMsg message{};
    message.Id = id;
    message.MsgType = msgType;
    message.Len = static_cast<uint8_t>(data.size());
    std::memcpy(message.Data, data.data(), data.size() < 8 ? data.size() : 8);
    return message;
}

// With `paintsAtOnce`, a screen that keeps up; otherwise texts wait for Paint().
class MemoryStatusLine : public PanelTexts {
public:
    void SetPanelText(int panel, const char* text) override
    {
        panels[panel] = text;
        painted[panel] = paintsAtOnce;
    }
    bool PanelPainted(int panel) const override { return painted[panel]; }
    void Paint() { painted[0] = painted[1] = painted[2] = true; }

    std::string panels[3];
    bool painted[3] = {true, true, true};
    bool paintsAtOnce = true;
};

// Records what the heading branch shows, and the grid's first data row at that moment.
class MemoryDisplay : public IntegerDisplay {
public:
    explicit MemoryDisplay(const GridCells& grid) : grid_(grid) {}
    void SetValeur(int32_t value) override
    {
        values.push_back(value);
        idCellWhenSet = grid_.Cell(ColumnId, 1);
    }
    std::vector<int32_t> values;
    std::string idCellWhenSet;

private:
    const GridCells& grid_;
};

// Once the script runs out, reads find the queue empty.
class ScriptedDriver {
public:
    ScriptedDriver()
    {
        current_ = this;
        DriverBinding = {};
        DriverBinding.CAN_Read = &Read;
        FrameGrid = &grid;
        StatusLine = &statusLine;
        HeadingDisplay = &display;
    }
    ~ScriptedDriver()
    {
        current_ = nullptr;
        DriverBinding = {};
        FrameGrid = nullptr;
        StatusLine = nullptr;
        HeadingDisplay = nullptr;
    }

    void Queue(DriverStatus status, const CanMsg& message) { script_.push_back({status, message}); }
    void Queue(const CanMsg& message) { Queue(0, message); }
    size_t Pending() const { return script_.size() - next_; }
    void Rewind() { next_ = 0; }
    CanMsg& Front() { return script_.front().message; }

    std::string Cell(int column, int row) const { return grid.Cell(column, row); }

    TextGrid<GridColumns, GridRows> grid;
    MemoryStatusLine statusLine;
    MemoryDisplay display{grid};

private:
    static DriverStatus Read(CanMsg* message)
    {
        ScriptedDriver& self = *current_;
        if (self.next_ == self.script_.size())
            return QRCVEMPTY;
        const ReadAnswer& answer = self.script_[self.next_++];
        *message = answer.message;
        return answer.status;
    }

    inline static ScriptedDriver* current_ = nullptr;
    std::vector<ReadAnswer> script_;
    size_t next_ = 0;
};
