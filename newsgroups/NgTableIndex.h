#pragma once
// The name index of the newsgroup table while one holder has it: every entry
// of the chain at the start of the span (whatever its first byte) and every
// name added in the span, in one flat open-addressing hash table. A listing of
// hundreds of thousands of names in no particular order then finds each in
// constant time, where a binary search over the sorted chain misses the cache
// at every step.
//
// Each slot keeps the name's full 64-bit hash beside the entry pointer, so a
// probe reads an entry (a second cache miss) only when the hashes agree:
// a lookup costs about one miss in the slots and one in the entry it finds,
// and growing the table never reads a name again.
//
// Before the hash, an addition tries the entry whose index follows the one it
// last found or made (nextGuess): a server lists in the same order each time
// and new names take consecutive indices, so a repeated listing walks the
// entries in memory order. The slots are filled only when a guess first
// fails (built).
#include <cstdint>
#include <cstring>
#include <vector>

#include "newsgroups/NgTable.h"

struct NgTable::IndexState
{
    struct Slot
    {
        uint64_t hash = 0;
        NgEntry* entry = nullptr;  // null: the slot is empty
    };

    std::vector<Slot> slots;  // a power of two, at most half full
    size_t used = 0;
    std::vector<NgEntry*> addedList;  // added in the span, merged into the chain at its end
    int32_t nextGuess = 1;            // index tried first: the one after the entry last found or made
    bool built = false;               // slots filled with every entry (on the first lookup that needs them)

    // A word-at-a-time hash of length bytes with a final avalanche, so the low
    // bits that pick the slot depend on every byte.
    static uint64_t Hash(const char* text, size_t length)
    {
        uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
        while (length >= 8) {
            uint64_t word;
            std::memcpy(&word, text, 8);
            h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
            h ^= h >> 29;
            text += 8;
            length -= 8;
        }
        if (length > 0) {
            uint64_t word = 0;
            std::memcpy(&word, text, length);
            h = (h ^ word) * 0x94D049BB133111EBull;
            h ^= h >> 31;
        }
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 33;
        return h;
    }

    static uint64_t Hash(const char* text) { return Hash(text, std::strlen(text)); }

    void Reserve(size_t count)
    {
        size_t size = 1024;
        while (size < count * 2)
            size *= 2;
        slots.assign(size, Slot{});
        used = 0;
    }

    // The slot where a name of this hash is looked for first (for prefetching).
    const Slot* Home(uint64_t hash) const { return &slots[hash & (slots.size() - 1)]; }

    NgEntry* Find(const char* name, uint64_t hash) const
    {
        const size_t mask = slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots[i];
            if (slot.entry == nullptr)
                return nullptr;
            if (slot.hash == hash && std::strcmp(slot.entry->name, name) == 0)
                return slot.entry;
        }
    }

    // entry must not be in the table yet.
    void Insert(NgEntry* entry, uint64_t hash)
    {
        if ((used + 1) * 2 > slots.size()) {
            std::vector<Slot> old;
            old.swap(slots);
            Reserve(old.size());
            for (const Slot& slot : old)
                if (slot.entry != nullptr)
                    Place(slot);
        }
        Place(Slot{hash, entry});
    }

private:
    void Place(const Slot& slot)
    {
        const size_t mask = slots.size() - 1;
        size_t i = slot.hash & mask;
        while (slots[i].entry != nullptr)
            i = (i + 1) & mask;
        slots[i] = slot;
        ++used;
    }
};
