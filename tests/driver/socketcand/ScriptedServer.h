// A socketcand server of the test's own, on its own thread so that it answers while CAN_Init
// keeps the test's thread: each connection greeted and its two requests answered as the script
// says, then the bytes the test sends; and a sender of beacons to this machine's port 42000.
#pragma once

#include "ScriptedFarEnd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the server says at each step of a connection: socketcand's words unless told otherwise;
// Silent says nothing and waits, HangUp closes the connection.
struct Script {
    static constexpr const char* Silent = "";
    static constexpr const char* HangUp = "hang up";
    std::string greeting = "< hi >";
    std::string openAnswer = "< ok >";
    std::string rawAnswer = "< ok >";
};

class ScriptedServer {
public:
    explicit ScriptedServer(Script script = {}) : script_(std::move(script)), listener_(ListenOnLoopback(port))
    {
        listening = bool(listener_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedServer()
    {
        stopping_ = true;
        Wake();
        thread_.join();
        if (client_ >= 0)
            close(client_);
        close(wake_);
    }

    // Bytes for the connection in raw mode, sent by the server's thread.
    void Send(const std::string& bytes)
    {
        std::lock_guard lock(mutex_);
        pending_ += bytes;
        Wake();
    }
    // Ends the present connection; the next one is served as the first was.
    void DropClient()
    {
        dropping_ = true;
        Wake();
    }
    // What the client asked, each request whole, over every connection.
    std::vector<std::string> Requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int RawConnections() const { return raw_; }
    void SetScript(Script script)
    {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }

    uint16_t port = 0;
    bool listening = false;

private:
    void Wake()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
    }

    void Serve()
    {
        std::string heard;
        int step = 0;  // 0 awaits the open request, 1 the raw mode one, 2 in raw mode
        while (!stopping_) {
            pollfd watched[2] = {{client_ >= 0 ? client_ : listener_.Get(), POLLIN, 0}, {wake_, POLLIN, 0}};
            poll(watched, 2, -1);
            if (watched[1].revents != 0) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = read(wake_, &count, sizeof count);
            }
            if (dropping_.exchange(false) && client_ >= 0) {
                close(client_);
                client_ = -1;
                continue;
            }
            if (client_ < 0) {
                if (watched[0].revents == 0)
                    continue;
                client_ = accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
                heard.clear();
                step = 0;
                Say(Current().greeting);
                continue;
            }
            if (step == 2) {
                std::lock_guard lock(mutex_);
                if (!pending_.empty() && send(client_, pending_.data(), pending_.size(), MSG_NOSIGNAL) > 0)
                    pending_.clear();
            }
            if (watched[0].revents == 0)
                continue;
            char bytes[256];
            const ssize_t got = read(client_, bytes, sizeof bytes);
            if (got <= 0) {
                close(client_);
                client_ = -1;
                continue;
            }
            heard.append(bytes, static_cast<size_t>(got));
            for (size_t end = heard.find('>'); end != std::string::npos && client_ >= 0; end = heard.find('>')) {
                const std::string request = heard.substr(0, end + 1);
                heard.erase(0, end + 1);
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(request);
                }
                if (step == 0) {
                    Say(Current().openAnswer);
                    step = 1;
                } else if (step == 1) {
                    Say(Current().rawAnswer);
                    step = 2;
                    ++raw_;
                    Wake();  // what waits to be sent
                }
            }
        }
    }

    Script Current()
    {
        std::lock_guard lock(mutex_);
        return script_;
    }

    void Say(const std::string& words)
    {
        if (client_ < 0 || words == Script::Silent)
            return;
        if (words == Script::HangUp) {
            close(client_);
            client_ = -1;
            return;
        }
        send(client_, words.data(), words.size(), MSG_NOSIGNAL);
    }

    Script script_;
    UniqueFd listener_;
    int wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int client_ = -1;  // the server's thread's
    std::atomic<bool> stopping_{false};
    std::atomic<bool> dropping_{false};
    std::atomic<int> raw_{0};
    std::mutex mutex_;
    std::string pending_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// Sends `datagrams` to this machine's port 42000, each every 100 ms, until it ends.
class BeaconSender {
public:
    explicit BeaconSender(std::vector<std::string> datagrams) : datagrams_(std::move(datagrams))
    {
        thread_ = std::thread([this] {
            const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(42000);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            while (!stopping_) {
                for (const std::string& datagram : datagrams_)
                    sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                pollfd wake{wake_, POLLIN, 0};
                poll(&wake, 1, 100);
            }
            close(sender);
        });
    }
    ~BeaconSender()
    {
        stopping_ = true;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
        thread_.join();
        close(wake_);
    }

private:
    std::vector<std::string> datagrams_;
    int wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
