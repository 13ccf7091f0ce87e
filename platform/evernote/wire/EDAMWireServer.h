#pragma once

// The embedded local service's store served over the note service's wire:
// EDAM calls (Thrift's binary protocol) in HTTP(S) POSTs to /edam/user and
// /edam/note/<shard>, and OAuth 1.0a sign-in at /oauth with an authorisation
// page at /OAuth.action that a browser can submit. The service's rate limit
// and injected failures reach the caller as EDAM exceptions.
//
// It listens only where told (loopback by default), refuses requests larger
// than maxRequestBytes and connections beyond maxConnections, and every call
// into the store runs one at a time. stop() (safe in a signal handler) ends
// serve() after the requests under way.

#include "LocalNoteService.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace evernote::wire {

struct ServeOptions {
    std::string host = "127.0.0.1";
    int port = 0;                // 0: any free port
    std::string certificateFile; // with keyFile: HTTPS
    std::string keyFile;
    std::size_t maxRequestBytes = 128 * 1024 * 1024;
    int maxConnections = 32;
    // Consumer keys and their secrets, for OAuth signatures.
    std::map<std::string, std::string> consumers;
    // Told the base address ("https://127.0.0.1:PORT") once listening.
    std::function<void(const std::string& address)> listening;
};

// Serves until stop(); false with the reason when it cannot listen. The
// requests answered are counted in *answered.
bool serve(const std::shared_ptr<LocalNoteService>& service, const ServeOptions& options,
           std::string* error, std::size_t* answered = nullptr);
void stop();

} // namespace evernote::wire
