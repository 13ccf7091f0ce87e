#pragma once

// A fixed table from short names (elements, attributes) to values, built once
// and then only read: open addressing over a power-of-two array with a word
// hash, so a look-up is a few instructions and one comparison, and never
// allocates. The converter asks several such questions of every element.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

template <class Value> class ENNameTable {
public:
    ENNameTable() = default;
    explicit ENNameTable(std::vector<std::pair<std::string, Value>> entries) {
        for (auto& [name, value] : entries) {
            insert(std::move(name), std::move(value));
        }
    }

    // Adds the name, or gives the value it already has.
    Value& insert(std::string name, Value value = {}) {
        if ((count_ + 1) * 2 > slots_.size()) {
            grow();
        }
        Slot& slot = slots_[probe(name)];
        if (!slot.used) {
            slot = Slot{std::move(name), std::move(value), true};
            ++count_;
        }
        return slot.value;
    }

    [[nodiscard]] const Value* find(std::string_view name) const {
        if (slots_.empty()) {
            return nullptr;
        }
        const Slot& slot = slots_[probe(name)];
        return slot.used ? &slot.value : nullptr;
    }
    [[nodiscard]] bool contains(std::string_view name) const { return find(name) != nullptr; }
    [[nodiscard]] std::size_t size() const { return count_; }

private:
    struct Slot {
        std::string name;
        Value value{};
        bool used = false;
    };

    // Eight bytes a step: the names asked about are short, and a byte-wise
    // hash would be a chain of dependent multiplications.
    static std::size_t hash(std::string_view name) {
        const char* p = name.data();
        const std::size_t n = name.size();
        std::uint64_t h = n * 0x9E3779B97F4A7C15ull;
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            h = (h ^ word) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
        }
        if (i < n) {
            std::uint64_t word = 0;
            for (unsigned shift = 0; i < n; ++i, shift += 8) {
                word |= std::uint64_t{static_cast<unsigned char>(p[i])} << shift;
            }
            h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        }
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
    static bool equal(const std::string& stored, std::string_view name) {
        if (stored.size() != name.size()) {
            return false;
        }
        for (std::size_t i = 0; i < name.size(); ++i) { // inline: names are short
            if (stored[i] != name[i]) {
                return false;
            }
        }
        return true;
    }
    // The slot that holds the name, or the free one where it would go.
    std::size_t probe(std::string_view name) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash(name) & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (!slot.used || equal(slot.name, name)) {
                return i;
            }
        }
    }
    void grow() {
        std::vector<Slot> old =
            std::exchange(slots_, std::vector<Slot>(slots_.empty() ? 16 : slots_.size() * 2));
        for (Slot& slot : old) {
            if (slot.used) {
                slots_[probe(slot.name)] = std::move(slot);
            }
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};
