/*
 * Keeps the plug-in bundle behind a mutex and offers string lookup and placeholder filling on top
 * of it. Readers receive their own shared_ptr copy, so a bundle that is replaced later stays alive
 * while it is in use.
 */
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
    // The English text is also the default value, so an entry missing from the table falls back to
    // it.
    return bundle ? bundle->localizedString(english, english) : english;
}

std::string HVQBFormat(std::string format, std::initializer_list<std::string> arguments) {
    std::size_t from = 0;
    for (const std::string& argument : arguments) {
        // The next placeholder: an object ("%@") or a number the caller wrote out.
        std::size_t at = from;
        std::size_t length = 0;
        // Each search starts at the end of the previous replacement, so "%" inside an inserted
        // argument is never taken as a placeholder. A "%" that does not start a known placeholder
        // is stepped over.
        for (; (at = format.find('%', at)) != std::string::npos; ++at) {
            for (const std::string_view placeholder : {"%@", "%ld", "%lu", "%d"}) {
                if (std::string_view(format).substr(at).starts_with(placeholder)) {
                    length = placeholder.size();
                    break;
                }
            }
            if (length != 0) {
                break;
            }
        }
        if (at == std::string::npos) {
            break;
        }
        // For example, "%@ has %ld" with {"A", "3"}: the first argument fills position 0 and from
        // becomes 1, then "%ld" is found at 6, giving "A has 3".
        format.replace(at, length, argument);
        from = at + argument.size();
    }
    return format;
}
