#include "evernote/EDAMArchiving.h"
#include "evernote/EDAMErrors.h"
#include "evernote/ENMLUtility.h"

#include "foundation/PropertyList.h"

#include <cmath>
#include <openssl/evp.h>

namespace evernote {

namespace archiving {

objc::Data serialize(const objc::Value& value) {
    const auto xml = foundation::xmlPropertyList(value);
    return xml ? objc::Data(xml->begin(), xml->end()) : objc::Data();
}

objc::Value deserialize(const objc::Data& data) {
    auto value = foundation::parsePropertyList(
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    return value ? *value : objc::Value();
}

} // namespace archiving

std::string EDAMErrorCodeName(std::int32_t code) {
    static const char* const kNames[] = {
        "UNKNOWN",
        "BAD_DATA_FORMAT",
        "PERMISSION_DENIED",
        "INTERNAL_ERROR",
        "DATA_REQUIRED",
        "LIMIT_REACHED",
        "QUOTA_REACHED",
        "INVALID_AUTH",
        "AUTH_EXPIRED",
        "DATA_CONFLICT",
        "ENML_VALIDATION",
        "SHARD_UNAVAILABLE",
        "LEN_TOO_SHORT",
        "LEN_TOO_LONG",
        "TOO_FEW",
        "TOO_MANY",
        "UNSUPPORTED_OPERATION",
        "TAKEN_DOWN",
        "RATE_LIMIT_REACHED",
    };
    if (code >= 1 && code <= 19) {
        return std::string("EDAMErrorCode_") + kNames[code - 1];
    }
    return "EDAMErrorCode " + std::to_string(code);
}

foundation::NSError EDAMError(std::int32_t code, const std::optional<std::string>& parameter) {
    std::string description = "The operation failed with " + EDAMErrorCodeName(code);
    if (parameter) {
        description += " (" + *parameter + ")";
    }
    foundation::NSError error =
        foundation::NSError::make(EvernoteSDKErrorDomain, code, description + ".");
    if (parameter) {
        error.userInfo[EDAMErrorParameterKey] = *parameter;
    }
    return error;
}

foundation::NSError EDAMServiceUnavailableError(const std::string& reason) {
    foundation::NSError error = EDAMError(EDAMErrorCode_SHARD_UNAVAILABLE);
    error.userInfo[foundation::NSLocalizedDescriptionKey] =
        "The note service is not available: " + reason;
    return error;
}

objc::Data enmd5(const objc::Data& data) {
    objc::Data digest(16);
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr);
    return digest;
}

std::string enlowercaseHexDigits(const objc::Data& data) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (const std::uint8_t b : data) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

std::int64_t enedamTimestamp(foundation::TimeInterval date) {
    return static_cast<std::int64_t>(std::llround(date * 1000.0));
}

std::string ENMLUtility::mediaTagWithDataHash(const objc::Data& hash, const std::string& mime) {
    return "<en-media type=\"" + mime + "\" hash=\"" + enlowercaseHexDigits(hash) + "\"/>";
}

} // namespace evernote
