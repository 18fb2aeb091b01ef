// name_index.hpp: name -> position lookup for file readers.  Open
// addressing over a flat slot array, with the keys copied into one arena:
// node-based maps, or keys left scattered over a large file text, spend
// most of a big read waiting on cache misses.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace hvx::fmt {

class NameIndex {
public:
    static constexpr int kMissing = -1 << 30;

    // Returns the value stored for `key`, or kMissing.
    int find(std::string_view key) const { return find(key, hash(key)); }

    // The same with the key's hash known (see hash()).
    int find(std::string_view key, uint64_t h) const
    {
        if (keys_.empty())
            return kMissing;
        uint32_t tag = static_cast<uint32_t>(h >> 32);
        for (size_t s = h & mask_;; s = (s + 1) & mask_) {
            Slot sl = slots_[s];
            if (sl.entry == 0)
                return kMissing;
            if (sl.tag != tag)
                continue;
            const Entry &en = keys_[sl.entry - 1];
            if (en.len == key.size() && same(en, key))
                return en.value;
        }
    }

    // Stores `value` for a key not yet present.
    void insert(std::string_view key, int value)
    {
        if ((keys_.size() + 1) * 2 > slots_.size())
            grow();
        uint64_t h = hash(key);
        Entry en{arena_.size(), static_cast<uint32_t>(key.size()), value, {}};
        std::memcpy(en.head, key.data(), std::min(key.size(), sizeof en.head));
        keys_.push_back(en);
        hashes_.push_back(h);
        if (key.size() > sizeof en.head)
            arena_.append(key.substr(sizeof en.head));
        place(static_cast<uint32_t>(keys_.size()), h);
    }

    size_t size() const { return keys_.size(); }

    // Batched lookups hide memory latency: hash keys ahead, prefetch their
    // slots a little further ahead, then the entries those slots name.
    void prefetch_slot(uint64_t h) const
    {
        if (!slots_.empty())
            __builtin_prefetch(&slots_[h & mask_]);
    }
    void prefetch_entry(uint64_t h) const
    {
        if (slots_.empty())
            return;
        uint32_t e = slots_[h & mask_].entry;
        if (e != 0)
            __builtin_prefetch(&keys_[e - 1]);
    }
    void reserve(size_t n)
    {
        keys_.reserve(n);
        hashes_.reserve(n);
        size_t cap = 16;
        while (cap < 2 * n)
            cap *= 2;
        if (cap > slots_.size())
            rebuild(cap);
    }

private:
    // The first bytes of a key live in its entry, so most names compare
    // without touching the arena.
    struct Entry {
        size_t offset;   // of the bytes beyond `head` in arena_
        uint32_t len;
        int value;
        char head[16];
    };
    bool same(const Entry &en, std::string_view key) const
    {
        size_t h = std::min(key.size(), sizeof en.head);
        return std::memcmp(en.head, key.data(), h) == 0 &&
               (key.size() <= sizeof en.head ||
                std::memcmp(arena_.data() + en.offset, key.data() + h, key.size() - h) == 0);
    }

public:
    static uint64_t hash(std::string_view s)
    {
        // FNV-1a over 8-byte words, then a final mix.
        uint64_t h = 1469598103934665603ull ^ s.size();
        size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            h = (h ^ w) * 1099511628211ull;
        }
        for (; i < s.size(); ++i)
            h = (h ^ static_cast<unsigned char>(s[i])) * 1099511628211ull;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        return h;
    }

private:
    void place(uint32_t e, uint64_t h)
    {
        size_t s = h & mask_;
        while (slots_[s].entry != 0)
            s = (s + 1) & mask_;
        slots_[s] = {e, static_cast<uint32_t>(h >> 32)};
    }
    void grow() { rebuild(slots_.empty() ? 16 : slots_.size() * 2); }
    void rebuild(size_t cap)
    {
        slots_.assign(cap, Slot{0, 0});
        mask_ = cap - 1;
        for (size_t k = 0; k < keys_.size(); ++k)
            place(static_cast<uint32_t>(k + 1), hashes_[k]);
    }

    std::vector<Entry> keys_;
    std::vector<uint64_t> hashes_;   // kept apart: only a rebuild reads them
    std::string arena_;
    struct Slot {
        uint32_t entry;   // 1-based index into keys_, 0 when empty
        uint32_t tag;   // high half of the key's hash
    };
    std::vector<Slot> slots_;
    size_t mask_ = 0;
};

}   // namespace hvx::fmt
