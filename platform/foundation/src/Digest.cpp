/*
 * Computes MD5 digests through a GLib GChecksum, which each MD5 object owns in its State and frees
 * on destruction. update may be called many times before digest; md5 hashes one whole input at
 * once.
 */
#include "foundation/Digest.h"

#include <glib.h>

#include <limits>

namespace foundation {

struct MD5::State {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_MD5);
    ~State() { g_checksum_free(checksum); }
};

MD5::MD5()
    : state_(std::make_unique<State>()) {}

MD5::~MD5() = default;

void MD5::update(std::string_view bytes) {
    // In pieces a signed length can always hold.
    constexpr std::size_t kPiece = std::numeric_limits<gssize>::max() / 2;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        const std::string_view piece = bytes.substr(at, kPiece);
        g_checksum_update(state_->checksum, reinterpret_cast<const guchar*>(piece.data()),
                          static_cast<gssize>(piece.size()));
    }
}

MD5Digest MD5::digest() const {
    MD5Digest digest{};
    // Holds the buffer's capacity on entry; GLib writes the digest length back into it.
    gsize size = digest.size();
    g_checksum_get_digest(state_->checksum, digest.data(), &size);
    return digest;
}

MD5Digest md5(std::string_view bytes) {
    MD5 hash;
    hash.update(bytes);
    return hash.digest();
}

} // namespace foundation
