// Interface files of any bytes, loaded as a bundle's dialogs are: objects or
// nothing (logged), never a crash. Bindings reach a settings store of the
// fuzzer's own.
#include "appkit/AppKit.h"
#include "appkit/InterfaceLoader.h"
#include "foundation/Files.h"
#include "foundation/UserDefaults.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const std::filesystem::path& workFolder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "interface-fuzz.XXXXXX");
        if (!mkdtemp(pattern.data())) {
            std::abort();
        }
        foundation::UserDefaults::resetStandard(std::filesystem::path(pattern) / "defaults.plist");
        return std::filesystem::path(pattern);
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = workFolder() / "input.interface";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    (void)appkit::InterfaceLoader::loadInterfaceFile(file, {});
    return 0;
}
