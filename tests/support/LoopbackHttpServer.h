/*
 * Serves one fixed HTTP response to each connection on a loopback port the kernel picks, counting
 * requests from a background thread. The constructor builds the response, binds, listens and reads
 * the port back before it starts the thread. The destructor sets stopping_ and shuts the listener,
 * so the blocked accept fails and serve returns before join.
 */
#pragma once

// A tiny HTTP server on 127.0.0.1 for tests: answers every request with the
// same canned response, on a port the system picks, until destroyed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace testsupport {

class LoopbackHttpServer {
public:
    // Content-Length comes from body.size(), and "Connection: close" tells the client that the
    // body ends when the socket closes. The reason phrase is always "Status".
    LoopbackHttpServer(int status, std::string body, std::string contentType = "text/html")
        : response_("HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: " +
                    contentType + "\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 makes the kernel choose a free port; getsockname then reads back the one it
        // bound.
        address.sin_port = 0;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 8);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackHttpServer() {
        stopping_ = true;
        // Shutting the listener wakes an accept that is blocked, so the join below cannot hang.
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    [[nodiscard]] std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    [[nodiscard]] int requests() const { return requests_; }

private:
    void serve() {
        while (!stopping_) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            std::string request;
            char buffer[1024];
            // Reads only until the blank line that ends the headers; any request body is ignored,
            // and end of stream or an error stops reading.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(n));
            }
            ++requests_;
            // Loops because write may send only part of the response; a failed write abandons the
            // client.
            for (std::size_t done = 0; done < response_.size();) {
                const ssize_t n = write(client, response_.data() + done, response_.size() - done);
                if (n <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
            close(client);
        }
    }

    std::string response_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    // Atomic because the server thread increments it while the test thread reads it through
    // requests().
    std::atomic<int> requests_{0};
    std::thread thread_;
};

} // namespace testsupport
