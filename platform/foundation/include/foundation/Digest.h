#pragma once

// MD5 of bytes: the note service names resources by it.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace foundation {

using MD5Digest = std::array<std::uint8_t, 16>;

// The whole buffer is hashed whatever its size.
[[nodiscard]] MD5Digest md5(std::string_view bytes);

// The same over bytes that come in pieces (a file read a piece at a time).
class MD5 {
public:
    MD5();
    ~MD5();
    MD5(const MD5&) = delete;
    MD5& operator=(const MD5&) = delete;
    void update(std::string_view piece);
    [[nodiscard]] MD5Digest digest() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace foundation
