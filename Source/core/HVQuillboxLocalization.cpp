#include "HVQuillboxLocalization.h"

#include <mutex>

namespace {

std::mutex gLock;
std::shared_ptr<foundation::Bundle> gBundle;

} // namespace

std::shared_ptr<foundation::Bundle> HVQBPluginBundle() {
    std::lock_guard guard(gLock);
    return gBundle;
}

void HVQBSetPluginBundle(std::shared_ptr<foundation::Bundle> bundle) {
    std::lock_guard guard(gLock);
    gBundle = std::move(bundle);
}

std::string HVQBLocalizedString(const std::string& english) {
    const auto bundle = HVQBPluginBundle();
    return bundle ? bundle->localizedString(english, english) : english;
}
