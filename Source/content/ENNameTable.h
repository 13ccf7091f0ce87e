#pragma once

// A fixed table from short names (elements, attributes) to values, built once
// and then only read: open addressing over a power-of-two array with a byte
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

    static std::size_t hash(std::string_view name) {
        std::uint64_t h = 14695981039346656037ull; // FNV-1a
        for (const char c : name) {
            h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        }
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
    // The slot that holds the name, or the free one where it would go.
    std::size_t probe(std::string_view name) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash(name) & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (!slot.used || (slot.name.size() == name.size() &&
                               std::memcmp(slot.name.data(), name.data(), name.size()) == 0)) {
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
