#pragma once

// The account as the plug-in knows it, a sync on demand, and the host left
// running like the mail client.

#include "HostSession.h"

namespace cli {

// Linked, account, notebooks, tags, associations, the queue.
int status(const mail::HostOptions& options, const std::vector<std::string>& folders);
int syncAccount(bool force, const mail::HostOptions& options,
                const std::vector<std::string>& folders);
// Timers fire until the time is up (none: until stopped) or SIGINT/SIGTERM.
int stayResident(double seconds, const mail::HostOptions& options,
                 const std::vector<std::string>& folders);

} // namespace cli
