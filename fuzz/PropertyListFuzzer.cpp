// Settings files of any bytes: a value or a refusal, never a crash; and a
// value read is written back and reads again as the same value, as the
// settings store saves what it loaded.
#include "foundation/PropertyList.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::vector<std::string> skipped;
    const auto value = foundation::parsePropertyList(bytes, &error, &skipped);
    if (!value) {
        return 0;
    }
    const auto written = foundation::xmlPropertyList(*value, &error);
    if (!written) {
        return 0; // e.g. text XML forbids: refused with a reason, not written
    }
    const auto again = foundation::parsePropertyList(*written, &error);
    if (!again || !(*again == *value)) {
        std::abort();
    }
    return 0;
}
