// Base64 decoding of arbitrary bytes: no crash, no sanitizer report, and what
// decodes re-encodes to text that decodes to the same bytes.
#include "NSData+HVAdditions.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const objc::Data decoded =
        NewBase64Decode(reinterpret_cast<const char*>(data), static_cast<std::ptrdiff_t>(size));
    if (decoded.size() > (size + 3) / 4 * 3) {
        std::abort();
    }
    const auto encoded = HVAdditions::base64EncodedString(decoded);
    if (!encoded || HVAdditions::dataFromBase64String(*encoded) != decoded) {
        std::abort();
    }
    return 0;
}
