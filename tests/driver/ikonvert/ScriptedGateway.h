// An iKonvert's far end that answers CAN_Init's commands on a thread of its own, while the test's
// thread waits in CAN_Init: on a pseudo-terminal as the USB gateway, or on a TCP port of this
// machine as a NavLink2, where it answers each new connection again. Each command it receives
// is answered with the lines its script gives for it, nothing for a command left out. Once open,
// the test writes the gateway's lines itself.
#pragma once

#include "ScriptedFarEnd.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedGateway {
public:
    using Transport = ThreadedFarEnd::Transport;
    using Script = std::map<std::string, std::string>;  // command line, without CR LF: lines sent

    ScriptedGateway(Transport transport, Script script)
        : script_(std::move(script)), end_(transport, 0), interface(end_.interface)
    {
        end_.Start([this] { Answer(); });
    }

    // The commands received so far, in order.
    std::vector<std::string> Commands()
    {
        const std::lock_guard lock(mutex_);
        return commands_;
    }
    size_t Connections() const { return connections_; }

    // Writes `bytes` to the link, waiting at most a few seconds for it to take them.
    bool Write(std::string_view bytes)
    {
        const std::lock_guard lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!bytes.empty() && std::chrono::steady_clock::now() < deadline) {
            pollfd writable{end_.stream.Get(), POLLOUT, 0};
            if (poll(&writable, 1, 100) <= 0)
                continue;
            const ssize_t written = end_.WriteSome(bytes);
            if (written < 0)
                return false;
            bytes.remove_prefix(static_cast<size_t>(written));
        }
        return bytes.empty();
    }

    // The gateway pulled out, or its connection ended.
    void Hang()
    {
        const std::lock_guard lock(mutex_);
        end_.stream = UniqueFd();
    }

private:
    void Answer()
    {
        const bool tcp = end_.transport == Transport::Tcp;
        std::string input;
        while (!end_.Stopping()) {
            int fd = -1;
            {
                const std::lock_guard lock(mutex_);
                fd = end_.stream.Get();
            }
            if (fd < 0 && tcp) {
                UniqueFd connection = end_.Accept(ThreadedFarEnd::Clock::now() + std::chrono::milliseconds(20));
                if (connection) {
                    const std::lock_guard lock(mutex_);
                    end_.stream = std::move(connection);
                    ++connections_;
                    input.clear();
                }
                continue;
            }
            pollfd readable{fd, POLLIN, 0};
            if (fd < 0 || poll(&readable, 1, 20) <= 0 || !(readable.revents & POLLIN)) {
                // A pseudo-terminal that no host has open yet hangs up without end.
                if (readable.revents & POLLHUP)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            char bytes[256];
            const ssize_t got = read(fd, bytes, sizeof bytes);
            if (got <= 0) {
                if (got == 0 && tcp) {
                    const std::lock_guard lock(mutex_);
                    end_.stream = UniqueFd();
                }
                continue;
            }
            input.append(bytes, static_cast<size_t>(got));
            for (size_t end; (end = input.find("\r\n")) != std::string::npos; input.erase(0, end + 2)) {
                const std::string command = input.substr(0, end);
                {
                    const std::lock_guard lock(mutex_);
                    commands_.push_back(command);
                }
                if (const auto reply = script_.find(command); reply != script_.end())
                    Write(reply->second);
            }
        }
    }

    const Script script_;
    std::recursive_mutex mutex_;
    std::vector<std::string> commands_;
    std::atomic<size_t> connections_ = 0;
    ThreadedFarEnd end_;  // after what its thread uses, so that the thread stops first

public:
    const std::string interface;
};
