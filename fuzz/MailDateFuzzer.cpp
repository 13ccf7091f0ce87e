// Date headers of arbitrary bytes: a date or nothing, never a crash.
#include "NSDate+HVQuillboxAdditions.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)HVQuillboxAdditions::dateFromMailHeaderString_Quillbox(
        std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
