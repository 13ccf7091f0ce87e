#pragma once

// Where the note service is when it is not the embedded one: its address,
// a certificate to trust beside the system's, and the account's token and
// note store address once signed in. Kept in the data home, readable by its
// owner only: the token is a credential, never printed or logged.

#include <optional>
#include <string>

namespace evernote {

struct ServiceLink {
    std::string serviceURL{};   // "https://host[:port]"; the user store is at /edam/user
    std::string caFile{};       // empty: the system's certificates only
    std::string presetToken{};  // a developer token given at link time, the sign-in's answer
    std::string token{};        // empty until signed in
    std::string noteStoreURL{}; // from the sign-in or the user store
};

// The link, nothing when there is none (the embedded service), or nothing
// with the reason in *error when its file cannot be read.
[[nodiscard]] std::optional<ServiceLink> readServiceLink(std::string* error = nullptr);
// Writes it (owner-only, atomically); false with the reason.
bool writeServiceLink(const ServiceLink& link, std::string* error = nullptr);
// Back to the embedded service.
void removeServiceLink();

} // namespace evernote
