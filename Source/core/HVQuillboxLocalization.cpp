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

std::string HVQBFormat(std::string format, std::initializer_list<std::string> arguments) {
    std::size_t from = 0;
    for (const std::string& argument : arguments) {
        const auto at = format.find("%@", from);
        if (at == std::string::npos) {
            break;
        }
        format.replace(at, 2, argument);
        from = at + argument.size();
    }
    return format;
}
