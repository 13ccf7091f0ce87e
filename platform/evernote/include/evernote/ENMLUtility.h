#pragma once

// The client library's conveniences around notes.

#include "evernote/EDAMTypes.h"
#include "foundation/RunLoop.h"
#include "objc/Value.h"

#include <cstdint>
#include <string>

namespace evernote {

// The 16-byte MD5 digest of the bytes.
[[nodiscard]] objc::Data enmd5(const objc::Data& data);
// The same a piece at a time; empty, with the reason, when a file cannot be read.
[[nodiscard]] objc::Data enmd5(const EDAMBytes& bytes, std::string* error = nullptr);
// Lower-case hexadecimal of the bytes.
[[nodiscard]] std::string enlowercaseHexDigits(const objc::Data& data);
// A point in time as the service counts it: milliseconds since 1970 UTC.
[[nodiscard]] std::int64_t enedamTimestamp(foundation::TimeInterval date);

class ENMLUtility {
public:
    // The en-media element for a resource: <en-media type="MIME" hash="HEX"/>.
    [[nodiscard]] static std::string mediaTagWithDataHash(const objc::Data& hash,
                                                          const std::string& mime);
};

} // namespace evernote
