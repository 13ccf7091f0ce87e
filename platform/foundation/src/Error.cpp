/*
 * Builds NSError values, storing a description under NSLocalizedDescriptionKey when one is given,
 * and reads them back with a generic fallback text. Also raises internal-inconsistency exceptions;
 * an assertion failure is logged with the file's base name and line before it is raised.
 */
#include "foundation/Error.h"

#include "foundation/Log.h"

#include <filesystem>

namespace foundation {

NSError NSError::make(std::string domain, std::int64_t code, std::string description) {
    NSError error{std::move(domain), code, {}};
    // An empty description adds no key, so localizedDescription falls back to its generic text.
    if (!description.empty()) {
        error.userInfo[NSLocalizedDescriptionKey] = std::move(description);
    }
    return error;
}

std::string NSError::localizedDescription() const {
    if (auto it = userInfo.find(NSLocalizedDescriptionKey); it != userInfo.end()) {
        if (const std::string* text = it->second.string()) {
            return *text;
        }
    }
    // The fallback applies when the key is absent or not a string: domain "X" with code 3 gives
    // "The operation couldn’t be completed. (X error 3.)".
    return "The operation couldn\u2019t be completed. (" + domain + " error " +
           std::to_string(code) + ".)";
}

objc::Value NSError::userInfoValue(const std::string& key) const {
    auto it = userInfo.find(key);
    return it == userInfo.end() ? objc::Value() : it->second;
}

void raiseInternalInconsistency(const std::string& reason) {
    throw objc::Exception(objc::kInternalInconsistencyException, reason);
}

void raiseAssertionFailure(const std::string& reason, const std::string& method, const char* file,
                           int line) {
    // Only the file's name is logged, not its full path.
    NSLog("*** Assertion failure in " + method + ", " +
          std::filesystem::path(file).filename().string() + ":" + std::to_string(line));
    raiseInternalInconsistency(reason);
}

} // namespace foundation
