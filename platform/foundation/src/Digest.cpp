#include "foundation/Digest.h"

#include <glib.h>

#include <limits>
#include <memory>

namespace foundation {

MD5Digest md5(std::string_view bytes) {
    const std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(
        g_checksum_new(G_CHECKSUM_MD5), &g_checksum_free);
    // In pieces a signed length can always hold.
    constexpr std::size_t kPiece = std::numeric_limits<gssize>::max() / 2;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        const std::string_view piece = bytes.substr(at, kPiece);
        g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(piece.data()),
                          static_cast<gssize>(piece.size()));
    }
    MD5Digest digest{};
    gsize size = digest.size();
    g_checksum_get_digest(checksum.get(), digest.data(), &size);
    return digest;
}

} // namespace foundation
