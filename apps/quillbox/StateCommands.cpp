// The account as the plug-in knows it, a sync on demand, and the host left
// running like the mail client.

#include "StateCommands.h"

#include "foundation/RunLoop.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <iostream>

namespace cli {

// Boots the host and prints the plug-in's status as tab-separated lines: linked, account, one line
// per notebook and tag, the association count, then each queued item and the queue total. A failed
// boot gives exit code 1.
int status(const mail::HostOptions& options, const std::vector<std::string>& folders) {
    bool bundleFailed = false;
    if (boot("status", options, folders, &bundleFailed).empty()) {
        return 1;
    }
    const objc::Value state = entryPoint("status");
    using foundation::terminalSafe;
    std::cout << "linked\t" << (state["linked"].boolValue() ? "yes" : "no") << '\n';
    std::cout << "account\t" << terminalSafe(state["account"].stringValue()) << '\n';
    for (const auto& [list, label] :
         {std::pair("notebooks", "notebook"), std::pair("tags", "tag")}) {
        for (const auto& item : listIn(state, list)) {
            std::cout << label << '\t' << terminalSafe(item.stringValue()) << '\n';
        }
    }
    std::cout << "associations\t" << state["associations"].integerValue() << '\n';
    // Counted while printing, so the queue total always matches the number of queued lines above
    // it.
    std::int64_t queued = 0;
    for (const auto& entry : listIn(state, "queue")) {
        ++queued;
        std::cout << "queued\t" << terminalSafe(entry["title"].stringValue()) << '\t'
                  << terminalSafe(entry["messageID"].stringValue()) << "\tretries "
                  << entry["retries"].integerValue() << "\tnext attempt "
                  << localTime(entry["nextAttempt"].doubleValue()) << '\n';
    }
    std::cout << "queue\t" << queued << '\n';
    reportQueue("status");
    return 0;
}

// Only a linked account is synced. The run loop is then given 10 s for the sync to finish, and
// lastSync must report "done" or the command exits 1.
int syncAccount(bool force, const mail::HostOptions& options,
                const std::vector<std::string>& folders) {
    bool bundleFailed = false;
    if (boot("sync", options, folders, &bundleFailed).empty()) {
        return 1;
    }
    if (!entryPoint("status")["linked"].boolValue()) {
        std::cerr << "quillbox sync: the account is not linked (quillbox link)\n";
        return 1;
    }
    entryPoint("syncWithForce:", std::array{objc::Value(force)});
    foundation::RunLoop::main().runFor(10.0);
    const objc::Value result = entryPoint("lastSync");
    if (result["state"].stringValue() != "done") {
        // An empty error after those 10 s means the sync never finished, which is worded as no
        // answer from the note service.
        std::cerr << "quillbox sync: "
                  << (result["error"].stringValue().empty() ? "no answer from the note service"
                                                            : result["error"].stringValue())
                  << '\n';
        return 1;
    }
    const objc::Value state = entryPoint("status");
    std::cout << "synced\tnotebooks " << listIn(state, "notebooks").size() << "\ttags "
              << listIn(state, "tags").size() << "\tassociations "
              << state["associations"].integerValue() << '\n';
    return 0;
}

namespace {

// volatile sig_atomic_t is the type a signal handler may write and the loop may read safely; it is
// set once and never cleared.
volatile std::sig_atomic_t gStopRequested = 0;

extern "C" void requestStop(int) {
    gStopRequested = 1;
}

} // namespace

// Like the mail client left running: the plug-in's timers fire (the queue
// retries every 300 s, the sync every 600 s) until the time is up or
// SIGINT/SIGTERM arrives; then the settings are written out.
int stayResident(double seconds, const mail::HostOptions& options,
                 const std::vector<std::string>& folders) {
    bool bundleFailed = false;
    if (boot("run", options, folders, &bundleFailed).empty()) {
        return 1;
    }
    auto& loop = foundation::RunLoop::main();
    // The run loop's clock is set to a RealClock before looping, so the plug-in's timers are
    // measured against it.
    loop.setClock(std::make_shared<foundation::RealClock>());
    struct sigaction action {};
    action.sa_handler = requestStop;
    // An empty mask blocks no other signals while requestStop runs.
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::cerr << "quillbox run: resident"
              << (seconds > 0 ? " for " + std::to_string(static_cast<long>(seconds)) + " s" : "")
              << "; Ctrl-C stops\n";
    // Zero or a negative number of seconds means no time limit: 1e12 s stands for unlimited, and
    // only a signal ends the loop.
    const double end = loop.now() + (seconds > 0 ? seconds : 1e12);
    while (!gStopRequested && loop.now() < end) {
        // Short slices, so a signal is noticed within half a second.
        loop.runFor(std::min(0.5, end - loop.now()));
    }
    reportQueue("run");
    // Settings are written after the loop; a failed write is both reported and turned into exit
    // code 1.
    const bool saved = foundation::UserDefaults::standard().synchronize();
    const objc::Value state = entryPoint("status");
    std::cout << "stopped\t" << (gStopRequested ? "signal" : "time") << "\tqueue "
              << listIn(state, "queue").size() << "\tassociations "
              << state["associations"].integerValue() << (saved ? "" : "\tsettings not saved")
              << '\n';
    return saved ? 0 : 1;
}

} // namespace cli
