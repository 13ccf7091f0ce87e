/*
 * Boots the host in a fixed order: home and settings, first-start answers, note service, virtual
 * clock, host start, the optional callback, then bundles from each folder in turn, and last the
 * start-up timers.
 */
#include "HostHarness.h"

#include "foundation/UserDefaults.h"

#include <cstdlib>
#include <memory>

namespace harness {

namespace {

// Start-up never schedules anything further ahead than this.
constexpr foundation::TimeInterval kStartUpLimit = 60;

} // namespace

// Runs the main loop until the one-shot timers scheduled up to 60 seconds ahead on the clock have
// fired.
void settleStartUp() {
    foundation::RunLoop::main().runUntilOneShotTimersFired(kStartUpLimit);
}

Booted boot(const BootOptions& options) {
    // The environment is set before the settings reset, so everything started afterwards sees the
    // new home.
    if (options.home) {
        setenv("QUILLBOX_HOME", options.home->c_str(), 1);
        setenv("TMPDIR", options.home->c_str(), 1);
        foundation::UserDefaults::resetStandard(*options.home / "com.apple.mail.plist");
    }
    if (options.alertsAnswered) {
        for (const char* key :
             {"QuillboxShowedWelcome", "HalvornDontAskForPlugins", "MPTSuppressMissingMPMAlert"}) {
            foundation::UserDefaults::standard().setBool(true, key);
        }
    }
    if (options.service) {
        evernote::setNoteServiceProvider(options.service);
    }
    foundation::RunLoop::main().setClock(std::make_shared<foundation::VirtualClock>(
        options.clockStart.value_or(foundation::RealClock().now())));

    mail::MailHost& host = mail::MailHost::shared();
    host.start(options.host);
    if (options.afterHostStart) {
        options.afterHostStart();
    }
    Booted booted;
    for (const std::string& folder : options.bundleFolders) {
        for (std::string& name : host.loadBundlesIn(folder, options.initialize, &booted.failures)) {
            booted.loaded.push_back(std::move(name));
        }
    }
    // With no plug-in loaded, or none run its start-up, there is nothing to settle.
    if (options.initialize && options.settle && !booted.loaded.empty()) {
        settleStartUp();
    }
    return booted;
}

} // namespace harness
