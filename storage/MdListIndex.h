#pragma once
// The exact-lookup indexes of a message list: multipart heads by Subject and
// sender, and Message-IDs while replies are threaded. Keys view texts that
// live in the list's arena (or in the descriptors) as long as the entries do.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

class Mph;
struct Md;

struct MdHeadKey
{
    std::string_view subject;
    std::string_view sender;
    bool operator==(const MdHeadKey& other) const = default;
};

struct MdHeadKeyHash
{
    size_t operator()(const MdHeadKey& key) const
    {
        const size_t a = std::hash<std::string_view>{}(key.subject);
        const size_t b = std::hash<std::string_view>{}(key.sender);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};

struct MdHeadIndex
{
    std::unordered_map<MdHeadKey, Mph*, MdHeadKeyHash> map;
};

// Message-IDs of a view being threaded: a million rows register a million
// IDs and look up as many References, so the table is one flat array probed
// in place (no node per entry, nothing to free one by one), sized up front
// from the view.
class MdIdIndex
{
public:
    // Room for n IDs without growing.
    void Reserve(size_t n)
    {
        size_t capacity = 64;
        while (capacity * 7 < n * 10)
            capacity *= 2;
        if (capacity > m_slots.size())
            Rehash(capacity);
    }

    // The holder of text, or null.
    Md* Find(std::string_view text) const { return Find(text, Hash(text)); }

    // Find for a text whose Hash the caller already has.
    Md* Find(std::string_view text, uint64_t hash) const
    {
        if (m_slots.empty())
            return nullptr;
        for (size_t i = SlotOf(hash);; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (slot.text == nullptr)
                return nullptr;
            if (slot.Matches(text, hash))
                return slot.md;
        }
    }

    // Registers text for md when it is new (answer null); else answers the
    // place holding the current holder, which the caller may replace.
    Md** Insert(std::string_view text, Md* md) { return Insert(text, Hash(text), md); }

    // Insert for a text whose Hash the caller already has.
    Md** Insert(std::string_view text, uint64_t hash, Md* md)
    {
        // Grown at 70 % full: linear probing stays short below that.
        if ((m_count + 1) * 10 > m_slots.size() * 7)
            Rehash(m_slots.empty() ? 64 : m_slots.size() * 2);
        for (size_t i = SlotOf(hash);; i = (i + 1) & m_mask) {
            Slot& slot = m_slots[i];
            if (slot.text == nullptr) {
                slot.text = text.data();
                slot.length = static_cast<uint32_t>(text.size());
                slot.tag = static_cast<uint32_t>(hash >> 32);
                slot.md = md;
                ++m_count;
                return nullptr;
            }
            if (slot.Matches(text, hash))
                return &slot.md;
        }
    }

    size_t size() const { return m_count; }

    // Asks the processor for the first slot of a text of this Hash ahead of
    // its Insert or Find (a hint only).
    void Prefetch(uint64_t hash) const
    {
        if (!m_slots.empty())
            __builtin_prefetch(&m_slots[SlotOf(hash)]);
    }

    // 64-bit hash of a text. Its high half is kept in the slot: it skips most
    // byte comparisons, and its low bits pick the slot, so the table grows
    // without reading its texts again.
    static uint64_t Hash(std::string_view text)
    {
        uint64_t h = 0x243f6a8885a308d3ULL ^ (text.size() * 0x9e3779b97f4a7c15ULL);
        const char* p = text.data();
        size_t n = text.size();
        while (n >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            h = (h ^ word) * 0xff51afd7ed558ccdULL;
            h ^= h >> 29;
            p += 8;
            n -= 8;
        }
        uint64_t tail = 0;
        for (size_t i = 0; i < n; ++i)
            tail |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
        h = (h ^ tail) * 0xc4ceb9fe1a85ec53ULL;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return h;
    }

private:
    size_t SlotOf(uint64_t hash) const { return static_cast<size_t>(hash >> 32) & m_mask; }

    struct Slot
    {
        const char* text = nullptr;  // null: free
        uint32_t length = 0;
        uint32_t tag = 0;  // high half of the hash
        Md* md = nullptr;

        bool Matches(std::string_view key, uint64_t hash) const
        {
            return tag == static_cast<uint32_t>(hash >> 32) && length == key.size() &&
                   std::memcmp(text, key.data(), key.size()) == 0;
        }
    };

    void Rehash(size_t capacity)
    {
        std::vector<Slot> old(capacity);
        old.swap(m_slots);
        m_mask = capacity - 1;
        for (const Slot& slot : old) {
            if (slot.text == nullptr)
                continue;
            size_t i = slot.tag & m_mask;
            while (m_slots[i].text != nullptr)
                i = (i + 1) & m_mask;
            m_slots[i] = slot;
        }
    }

    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    size_t m_count = 0;
};

// The Message-ID index split in shards by the low bits of the hash: an ID and
// its copies always fall in one shard, so the shards can be filled at once,
// each on its own thread, each meeting its rows in view order.
class MdIdShards
{
public:
    static constexpr size_t kShards = 8;

    static size_t ShardOf(uint64_t hash) { return static_cast<size_t>(hash % kShards); }

    // Room for n IDs spread over the shards (a shard grows past its share).
    void Reserve(size_t n)
    {
        for (MdIdIndex& shard : m_shards)
            shard.Reserve(n / kShards + n / (4 * kShards));
    }

    MdIdIndex& Shard(size_t i) { return m_shards[i]; }
    MdIdIndex& ShardFor(uint64_t hash) { return m_shards[ShardOf(hash)]; }

    Md* Find(std::string_view text) const
    {
        const uint64_t hash = MdIdIndex::Hash(text);
        return m_shards[ShardOf(hash)].Find(text, hash);
    }

    void Prefetch(uint64_t hash) const { m_shards[ShardOf(hash)].Prefetch(hash); }

    size_t size() const
    {
        size_t n = 0;
        for (const MdIdIndex& shard : m_shards)
            n += shard.size();
        return n;
    }

private:
    std::array<MdIdIndex, kShards> m_shards;
};
