// Localisation tables of any bytes: a table or "line N: reason", never a crash.
#include "foundation/StringsFile.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    (void)foundation::parseStringsFile(std::string_view(reinterpret_cast<const char*>(data), size),
                                       &error);
    return 0;
}
