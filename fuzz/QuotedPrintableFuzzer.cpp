// Quoted-printable decoding of arbitrary bytes: either text or the
// internal-consistency failure for a malformed escape, nothing else.
#include "NSString+HVAdditions.h"

#include "objc/Runtime.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    try {
        (void)HVAdditions::stringWithQuotedPrintableString(input,
                                                           foundation::StringEncoding::ISOLatin1);
    } catch (const objc::Exception& e) {
        if (e.name() != objc::kInternalInconsistencyException) {
            throw;
        }
    }
    return 0;
}
