#include "HVQuillboxLocalization.h"

#include <mutex>

namespace {

std::mutex gLock;
std::shared_ptr<foundation::Bundle> gBundle;

} // namespace

std::string HVQBLocalizedString(const std::string& english) {
    std::shared_ptr<foundation::Bundle> bundle;
    {
        std::lock_guard guard(gLock);
        bundle = gBundle;
    }
    return bundle ? bundle->localizedString(english, english) : english;
}

void HVQBSetStringsBundle(std::shared_ptr<foundation::Bundle> bundle) {
    std::lock_guard guard(gLock);
    gBundle = std::move(bundle);
}
