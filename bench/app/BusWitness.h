// Every frame that reaches a CAN interface, as a second listener beside the program sees it: a
// raw socket of its own, with a receive buffer that holds seconds of a full bus, read in batches
// on a thread of its own, and the kernel's arrival time of each frame (CLOCK_REALTIME). Numbered
// frames of the identifiers it is told about are also kept by identifier and number.
#pragma once

#include "CanDriver.h"

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <thread>
#include <vector>

class BusWitness {
public:
    BusWitness(const char* interface, uint32_t firstId, int ids);
    ~BusWitness();
    BusWitness(const BusWitness&) = delete;
    BusWitness& operator=(const BusWitness&) = delete;

    // While it runs.
    uint64_t Frames() const { return frames_; }

    // Once stopped, the whole record.
    void Stop();
    const std::vector<CanMsg>& Seen() const { return seen_; }  // in the order they arrived
    int64_t LastArrival() const { return lastArrival_; }
    uint64_t Dropped() const { return dropped_; }  // by its own socket, should it overflow
    // When frame `number` of identifier firstId + id arrived, or 0 if it never did.
    int64_t ArrivalOf(int id, int64_t number) const;

private:
    void Read(std::stop_token stop);
    void Note(const struct can_frame& frame, int64_t arrival);

    int socket_ = -1;
    const uint32_t firstId_;
    std::atomic<uint64_t> frames_{0};
    std::vector<CanMsg> seen_;
    std::vector<std::vector<int64_t>> arrivals_;
    int64_t lastArrival_ = 0;
    uint64_t dropped_ = 0;
    std::jthread reader_;
};
