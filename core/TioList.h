#pragma once
// TioList: collects TIO records and named fields in insertion order and writes
// them as one list in a single allocation. A short list (the usual case, one
// record's header) keeps its nodes inside the object and allocates nothing
// before TioFinish; longer lists move their nodes to the heap.
#include <cstddef>
#include <cstdint>

class TioList
{
public:
    static constexpr int kNameSize = 20;  // names keep at most 19 characters

    TioList() = default;
    ~TioList();
    TioList(const TioList&) = delete;
    TioList& operator=(const TioList&) = delete;

    // Tagged records. Integers take the fewest bytes; a flag is 0 or 1.
    void TioPuti(int tag, int32_t value) { Add(Kind::kInt, tag, nullptr).integer = value; }
    void TioPutd(int tag, double value) { Add(Kind::kDouble, tag, nullptr).real = value; }
    void TioPutf(int tag, bool flag) { Add(Kind::kFlag, tag, nullptr).integer = flag ? 1 : 0; }
    // With copy set the value is copied into the node; otherwise the caller's
    // value must live, unchanged, until TioFinish. A null value becomes empty.
    void TioPutz(int tag, const char* text, bool copy);
    void TioPutb(int tag, const void* bytes, int count, bool copy);

    // Named fields of kinds 1 (integer), 2 (real), 6 (flag), 3 (text) and 4 (block).
    void TioPutui(const char* name, int32_t value);
    void TioPutud(const char* name, double value);
    void TioPutuf(const char* name, bool flag);
    void TioPutuz(const char* name, const char* text, bool copy);
    void TioPutub(const char* name, const void* bytes, int count, bool copy);

    // Writes every node in order and the end byte into a new allocation
    // ("TioFinish") that the caller frees with memfree, empties the list and
    // reports the length including the end byte.
    unsigned char* TioFinish(int* length);
    // Frees the nodes without writing.
    void Clear();

private:
    enum class Kind
    {
        kInt,
        kDouble,
        kFlag,
        kText,
        kBlob,
        kNamedInt,
        kNamedReal,
        kNamedFlag,
        kNamedText,
        kNamedBlob,
    };
    // Filled in by Add; left uninitialised in the inline array so that a new
    // list costs no clearing.
    struct Node
    {
        Kind kind;
        bool owned;
        int tag;
        int32_t integer;
        int count;       // block length, or text length taken when the text is put
        int nameLength;  // without the terminator
        double real;
        const void* value;  // text (terminated) or block
        char name[kNameSize];
    };
    static constexpr int kInlineNodes = 32;
    static constexpr size_t kEmptyRoom = 20;

    // Inline: a header puts some twenty values, each one a call otherwise.
    Node& Add(Kind kind, int tag, const char* name)
    {
        if (m_count == m_capacity)
            Grow();
        Node& node = m_nodes[m_count++];
        node.kind = kind;
        node.owned = false;
        node.tag = tag;
        node.integer = 0;
        node.count = 0;
        node.real = 0.0;
        node.value = nullptr;
        node.name[0] = '\0';
        node.nameLength = 0;
        if (name != nullptr)
            SetName(node, name);
        // Fixed-size values count their room here, texts and blocks when their
        // length is known.
        if (kind == Kind::kInt || kind == Kind::kFlag || kind == Kind::kNamedInt || kind == Kind::kNamedFlag)
            m_room += Room(node.nameLength, 4);
        else if (kind == Kind::kDouble || kind == Kind::kNamedReal)
            m_room += Room(node.nameLength, 8);
        return node;
    }
    // Room a node may take when written: the name, the value and at most 10
    // bytes of tag, length and name terminator; one more for a two-byte length
    // and 14 for a long value.
    static size_t Room(int nameLength, size_t valueLength)
    {
        const size_t overhead = valueLength >= 8192 ? 14 : valueLength > 63 ? 11 : 10;
        return static_cast<size_t>(nameLength) + valueLength + overhead;
    }
    void Grow();
    static void SetName(Node& node, const char* name);
    void SetText(Node& node, const char* text, bool copy, const char* type);
    void SetBlock(Node& node, const void* bytes, int count, bool copy, const char* type);

    Node* m_nodes = m_inline;
    int m_count = 0;
    int m_capacity = kInlineNodes;
    size_t m_room = kEmptyRoom;  // bytes TioFinish allocates: every node's room and the end
    Node m_inline[kInlineNodes];
};
