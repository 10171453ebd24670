// A loopback test client for the control port: connects only to 127.0.0.x
// addresses, sends raw bytes and collects reply lines. Every wait is a bounded
// number of short steps; `step` is called between reads (the in-process tests
// poll the server there).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tcp_test {

// A port that was free on 127.0.0.1 a moment ago.
inline int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t n = sizeof a;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

struct client {
    int fd = -1;
    std::string pending;  // received bytes not yet split into lines
    bool eof = false;     // the server closed the connection (or reset it)

    client() = default;
    client(const client&) = delete;
    client& operator=(const client&) = delete;
    ~client() { shut(); }

    // Connects to a loopback address; false with errno kept when refused.
    bool open(int port, const char* ip = "127.0.0.1") {
        if (std::strncmp(ip, "127.", 4) != 0) return false;  // loopback only
        shut();
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, ip, &a.sin_addr);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            int e = errno;
            shut();
            errno = e;
            return false;
        }
        eof = false;
        pending.clear();
        return true;
    }
    void shut() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    // Sends everything (the server reads at every poll, so this never waits long).
    bool send_all(const std::string& bytes, const std::function<void()>& step = {}) {
        size_t at = 0;
        for (int tries = 0; at < bytes.size() && tries < 100000; tries++) {
            ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) at += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
            if (at < bytes.size()) {
                if (step) step();
                usleep(200);
            }
        }
        return at == bytes.size();
    }
    // Reads what has arrived without waiting.
    void drain() {
        char buf[65536];
        for (;;) {
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                pending.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) eof = true;
            return;
        }
    }
    // Complete lines received so far, taken out of `pending`.
    std::vector<std::string> take_lines() {
        std::vector<std::string> out;
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            out.push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
        return out;
    }
    // Waits (at most `steps` short steps) for `count` lines or the end of the
    // connection; returns the lines seen.
    std::vector<std::string> lines(size_t count, const std::function<void()>& step = {}, int steps = 4000) {
        std::vector<std::string> out;
        for (int i = 0; i < steps && out.size() < count && !eof; i++) {
            if (step) step();
            drain();
            for (auto& l : take_lines()) out.push_back(l);
            if (out.size() < count && !eof) usleep(1000);
        }
        return out;
    }
    // Sends one request and waits for one reply line ("" when none came).
    std::string ask(const std::string& request, const std::function<void()>& step = {}) {
        if (!send_all(request + "\n", step)) return "";
        auto got = lines(1, step);
        return got.empty() ? "" : got[0];
    }
    // Waits (bounded) for the server to close the connection.
    bool closed_by_server(const std::function<void()>& step = {}, int steps = 4000) {
        for (int i = 0; i < steps && !eof; i++) {
            if (step) step();
            drain();
            if (!eof) usleep(1000);
        }
        return eof;
    }
};

}  // namespace tcp_test
