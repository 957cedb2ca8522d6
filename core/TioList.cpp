/*
 * Gathers values as nodes first and serialises them later, so that one allocation can hold the
 * finished list. Each put appends a node and adds an upper bound of its written size to a running
 * total; finishing allocates that total, writes the nodes in insertion order and resets the object
 * for reuse. Text and block values are either owned copies, freed on reset, or borrowed pointers
 * that must outlive the finishing call.
 */
#include "core/TioList.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/Tio.h"
#include "core/memalloc.h"

TioList::~TioList() { Clear(); }

// Doubles the capacity, 32 to 64 to 128. Node references taken earlier dangle afterwards, which is
// why Add grows before it picks its node.
void TioList::Grow()
{
    // Nodes hold no pointers into themselves, so a byte copy moves them.
    const int capacity = m_capacity * 2;
    Node* nodes = static_cast<Node*>(memalloc(sizeof(Node) * static_cast<size_t>(capacity), "TioList"));
    std::memcpy(static_cast<void*>(nodes), m_nodes, sizeof(Node) * static_cast<size_t>(m_count));
    // The first array is part of the object and must not reach memfree.
    if (m_nodes != m_inline)
        memfree(m_nodes);
    m_nodes = nodes;
    m_capacity = capacity;
}

void TioList::SetName(Node& node, const char* name)
{
    // A name of 25 characters keeps its first 19, so names that differ only later become the same
    // field name.
    const size_t n = std::min(std::strlen(name), static_cast<size_t>(kNameSize - 1));
    std::memcpy(node.name, name, n);
    node.name[n] = '\0';
    node.nameLength = static_cast<int>(n);
}

void TioList::SetText(Node& node, const char* text, bool copy, const char* type)
{
    // A borrowed text stays unchanged until TioFinish, so its length is taken
    // once, here.
    const size_t n = text != nullptr ? std::strlen(text) : 0;
    // The room is fixed from this length: a name of 4 and a text of 5 characters count 4 + 5 + 10
    // = 19 bytes.
    node.count = static_cast<int>(n);
    m_room += Room(node.nameLength, n);
    if (text != nullptr && !copy) {
        node.value = text;
        return;
    }
    // A null text also comes here without copy set and gets an owned empty string, so the node's
    // value is a terminated text in either case.
    char* owned = static_cast<char*>(memalloc(n + 1, type));
    if (n != 0)
        std::memcpy(owned, text, n);
    owned[n] = '\0';
    node.value = owned;
    node.owned = true;
}

void TioList::SetBlock(Node& node, const void* bytes, int count, bool copy, const char* type)
{
    if (bytes == nullptr || count < 0)
        count = 0;
    node.count = count;
    m_room += Room(node.nameLength, static_cast<size_t>(count));
    if (bytes != nullptr && !copy) {
        node.value = bytes;
        return;
    }
    // An empty block still asks for one byte, so that the size requested is not zero.
    void* owned = memalloc(count > 0 ? static_cast<size_t>(count) : 1, type);
    if (count > 0)
        std::memcpy(owned, bytes, static_cast<size_t>(count));
    node.value = owned;
    node.owned = true;
}

void TioList::TioPutz(int tag, const char* text, bool copy)
{
    // The node reference stays valid because SetText adds no node.
    SetText(Add(Kind::kText, tag, nullptr), text, copy, "TioPutz");
}

void TioList::TioPutb(int tag, const void* bytes, int count, bool copy)
{
    SetBlock(Add(Kind::kBlob, tag, nullptr), bytes, count, copy, "TioPutb");
}

// The tag is 0 because named fields are written with their kind as the tag.
void TioList::TioPutui(const char* name, int32_t value) { Add(Kind::kNamedInt, 0, name).integer = value; }

void TioList::TioPutud(const char* name, double value) { Add(Kind::kNamedReal, 0, name).real = value; }

void TioList::TioPutuf(const char* name, bool flag) { Add(Kind::kNamedFlag, 0, name).integer = flag ? 1 : 0; }

void TioList::TioPutuz(const char* name, const char* text, bool copy)
{
    SetText(Add(Kind::kNamedText, 0, name), text, copy, "TioPutuz");
}

void TioList::TioPutub(const char* name, const void* bytes, int count, bool copy)
{
    SetBlock(Add(Kind::kNamedBlob, 0, name), bytes, count, copy, "TioPutub");
}

unsigned char* TioList::TioFinish(int* length)
{
    const size_t room = m_room;
    unsigned char* list = static_cast<unsigned char*>(memalloc(room, "TioFinish"));
    unsigned char* p = list;
    for (int i = 0; i < m_count; ++i) {
        const Node& node = m_nodes[i];
        switch (node.kind) {
        case Kind::kInt: p = ::TioPutInt(p, node.tag, node.integer); break;
        case Kind::kDouble: p = ::TioPutDouble(p, node.tag, node.real); break;
        case Kind::kFlag: p = ::TioPutBool(p, node.tag, node.integer != 0); break;
        // A text record is its bytes without the terminator, as a block of its length.
        case Kind::kText: p = ::TioPutBlob(p, node.tag, node.value, node.count); break;
        case Kind::kBlob: p = ::TioPutBlob(p, node.tag, node.value, node.count); break;
        case Kind::kNamedInt: p = ::TioPutNamedInt(p, node.name, node.integer); break;
        case Kind::kNamedReal: p = ::TioPutNamedReal(p, node.name, node.real); break;
        case Kind::kNamedFlag: p = ::TioPutNamedFlag(p, node.name, node.integer); break;
        // Here the length comes from the terminator, not from node.count, so a borrowed text that
        // grew since its put would outrun the counted room.
        case Kind::kNamedText: p = ::TioPutNamedText(p, node.name, static_cast<const char*>(node.value)); break;
        case Kind::kNamedBlob: p = ::TioPutNamedBlob(p, node.name, node.value, node.count); break;
        }
    }
    // With no nodes the list is this single byte and the reported length is 1.
    p = TioPutEnd(p);
    if (static_cast<size_t>(p - list) > room)
        std::abort();  // the room counted by the puts no longer covers a node kind
    Clear();
    if (length != nullptr)
        *length = static_cast<int>(p - list);
    return list;
}

void TioList::Clear()
{
    for (int i = 0; i < m_count; ++i)
        if (m_nodes[i].owned)
            memfree(const_cast<void*>(m_nodes[i].value));
    // Resetting the count and the array pointer lets the destructor run after TioFinish without
    // freeing anything twice.
    m_count = 0;
    m_room = kEmptyRoom;
    if (m_nodes != m_inline) {
        memfree(m_nodes);
        m_nodes = m_inline;
        m_capacity = kInlineNodes;
    }
}
