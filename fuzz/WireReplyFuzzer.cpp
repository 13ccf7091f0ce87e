// Answers of a note service of arbitrary bytes: a value or a clear error,
// never a crash, a hang or an allocation the size a hostile length claims.
// The first byte picks the call whose answer the rest is read as.
#include "EDAMWireClient.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static constexpr std::string_view kCalls[] = {"createNote", "getFilteredSyncChunk",
                                                  "findNotesMetadata", "listNotebooks"};
    const std::string_view reply(reinterpret_cast<const char*>(data) + 1, size - 1);
    (void)evernote::wire::EDAMWireBackend::readsAsReply(kCalls[data[0] % 4], reply);
    return 0;
}
