#pragma once

// One way to boot the headless mail host with its plug-ins, for the
// `quillbox` command and for every test that needs the host: the data home,
// the clock, the note service, the host's start, the bundles, and the
// plug-ins' start-up work run to its end. It is also the one place that puts
// the process-wide state back between scenarios.

#include "evernote/NoteServiceBackend.h"
#include "foundation/RunLoop.h"
#include "mail/MailHost.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace harness {

struct BootOptions {
    mail::HostOptions host{};
    std::vector<std::string> bundleFolders{};
    // Each loaded plug-in runs its start-up, as in the mail client.
    bool initialize = true;
    // Then the loop runs until the work start-up scheduled for later is done;
    // without, the start-up's first steps alone have run.
    bool settle = true;
    // Runs once the host has started, before any bundle is loaded.
    std::function<void()> afterHostStart{};
    // A data home of its own: QUILLBOX_HOME and TMPDIR point into it and the
    // settings start from its preferences file. None: the environment's.
    std::optional<std::filesystem::path> home{};
    // The first-start alerts (welcome, the maker's plug-ins, the update
    // tool) count as already answered.
    bool alertsAnswered = false;
    // The note service; none keeps the one set before.
    evernote::NoteServiceProvider service{};
    // The virtual clock's start; none: now.
    std::optional<foundation::TimeInterval> clockStart{};
};

struct Booted {
    std::vector<std::string> loaded{};   // the plug-ins' names
    std::vector<std::string> failures{}; // a line for each bundle that failed
};

// Boots the host as the options say; with initialize and settle, runs the
// loop until the plug-ins' start-up timers have fired.
Booted boot(const BootOptions& options);

// Runs the loop until the work that start-up scheduled for later is done.
void settleStartUp();

} // namespace harness
