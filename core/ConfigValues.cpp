// The setting wrappers of the configuration object.
#include <cstring>
#include <mutex>

#include "core/Scramble.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"

namespace {
// One lock for every text and block setting: holds are a copy of at most a few
// kilobytes, and nothing else is taken while it is held (no allocation either,
// for the fixed texts: the allocator reads the data folder).
constinit std::mutex g_valueLock;
}  // namespace

// ---- CfgTextBase ------------------------------------------------------------

void CfgTextBase::Set(const char* text)
{
    // The copy runs under the lock, so a concurrent Get or CopyTo sees the old text or the new one
    // and not a mixture.
    std::lock_guard<std::mutex> hold(g_valueLock);
    CopyString(m_buffer, text != nullptr ? text : "", m_size);
}

void CfgTextBase::CopyTo(char* out, int size) const
{
    // With no room even for the terminator, nothing is written.
    if (out == nullptr || size <= 0)
        return;
    std::lock_guard<std::mutex> hold(g_valueLock);
    // Before static construction the buffer pointer is still null.
    CopyString(out, m_buffer != nullptr ? m_buffer : "", size);
}

std::string CfgTextBase::Get() const
{
    std::string text;
    {
        std::lock_guard<std::mutex> hold(g_valueLock);
        // strnlen keeps the read inside the m_size bytes of the buffer.
        if (m_buffer != nullptr)
            text.assign(m_buffer, strnlen(m_buffer, static_cast<size_t>(m_size)));
    }
    return text;
}

bool CfgTextBase::IsEmpty() const
{
    std::lock_guard<std::mutex> hold(g_valueLock);
    return m_buffer == nullptr || m_buffer[0] == '\0';
}

bool CfgTextBase::Equals(const char* text) const
{
    std::lock_guard<std::mutex> hold(g_valueLock);
    // Null counts as empty on both sides, so an empty setting equals a null argument.
    return std::strcmp(m_buffer != nullptr ? m_buffer : "", text != nullptr ? text : "") == 0;
}

// ---- CfgOwnedText -----------------------------------------------------------

CfgOwnedText::~CfgOwnedText()
{
    // A literal from SetLiteral is not ours to free.
    if (m_owned)
        memfree(m_text);
}

// Copies the text before the old one is released, so even a pointer into the current text works.
// Null leaves the setting unset, which IsSet tells apart from an empty text.
void CfgOwnedText::Set(const char* text)
{
    char* copy = nullptr;
    if (text != nullptr) {
        const size_t n = std::strlen(text);
        copy = static_cast<char*>(memalloc(n + 1, m_type));
        std::memcpy(copy, text, n + 1);
    }
    Adopt(copy);
}

// Takes ownership of the text, which must come from memalloc because it ends in memfree.
void CfgOwnedText::Adopt(char* text)
{
    char* old;
    bool owned;
    {
        std::lock_guard<std::mutex> hold(g_valueLock);
        old = m_text;
        owned = m_owned;
        m_text = text;
        m_owned = text != nullptr;
        // The stored form describes the text being replaced; if it survived, GetStoredForm would
        // return the old value.
        m_pending = false;
        m_storedValid = false;
        m_stored.clear();
    }
    // Freed after the swap and outside the lock, when no reader can still pick up the old pointer.
    if (owned)
        memfree(old);
}

// The text is not copied and must outlive its use here. m_owned stays false, so the cast never
// leads to a free.
void CfgOwnedText::SetLiteral(const char* literal)
{
    char* old;
    bool owned;
    {
        std::lock_guard<std::mutex> hold(g_valueLock);
        old = m_text;
        owned = m_owned;
        m_text = const_cast<char*>(literal);
        m_owned = false;
        m_pending = false;
        m_storedValid = false;
        m_stored.clear();
    }
    if (owned)
        memfree(old);
}

void CfgOwnedText::SetFromStoredForm(std::string stored)
{
    // This stays ahead of the lock because g_valueLock is not recursive.
    Clear();
    std::lock_guard<std::mutex> hold(g_valueLock);
    m_stored = std::move(stored);
    // Unscrambling waits until the first Get or Duplicate needs the plain text.
    m_pending = true;
    m_storedValid = true;
}

// The caller must hold g_valueLock. The stored form stays valid afterwards, so reading a text does
// not stop GetStoredForm from returning it unchanged.
void CfgOwnedText::MaterializeLocked() const
{
    if (!m_pending)
        return;
    char* text = static_cast<char*>(memalloc(m_stored.size() + 1, m_type));
    std::memcpy(text, m_stored.c_str(), m_stored.size() + 1);
    UnscrambleText(text);
    m_text = text;
    m_owned = true;
    m_pending = false;
}

bool CfgOwnedText::GetStoredForm(std::string* stored) const
{
    std::lock_guard<std::mutex> hold(g_valueLock);
    // On false the caller's string is left untouched.
    if (!m_storedValid)
        return false;
    *stored = m_stored;
    return true;
}

bool CfgOwnedText::IsSet() const
{
    std::lock_guard<std::mutex> hold(g_valueLock);
    return m_pending || m_text != nullptr;
}

size_t CfgOwnedText::Length() const
{
    std::lock_guard<std::mutex> hold(g_valueLock);
    // Answers from the stored form, without unscrambling.
    if (m_pending)
        return m_stored.size();  // unscrambling keeps the length
    return m_text != nullptr ? std::strlen(m_text) : 0;
}

// Returns an empty string for an unset text as well; IsSet tells the two apart.
std::string CfgOwnedText::Get() const
{
    std::string text;
    std::lock_guard<std::mutex> hold(g_valueLock);
    MaterializeLocked();
    if (m_text != nullptr)
        text = m_text;
    return text;
}

// The caller owns the copy; null means the text is unset.
char* CfgOwnedText::Duplicate(const char* memoryType) const
{
    // Measured and copied in two holds would race with a Set in between, so
    // the copy is made from a std::string taken in one hold.
    std::string text;
    {
        std::lock_guard<std::mutex> hold(g_valueLock);
        MaterializeLocked();
        if (m_text == nullptr)
            return nullptr;
        text = m_text;
    }
    char* copy = static_cast<char*>(memalloc(text.size() + 1, memoryType));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// ---- CfgBlock -----------------------------------------------------------------

CfgBlock::~CfgBlock() { memfree(m_bytes); }

// Null bytes or a length of zero or less clears the block.
void CfgBlock::Set(const void* bytes, int length)
{
    unsigned char* copy = nullptr;
    if (bytes != nullptr && length > 0) {
        copy = static_cast<unsigned char*>(memalloc(static_cast<size_t>(length), m_type));
        std::memcpy(copy, bytes, static_cast<size_t>(length));
    } else {
        length = 0;
    }
    unsigned char* old;
    {
        std::lock_guard<std::mutex> hold(g_valueLock);
        old = m_bytes;
        m_bytes = copy;
        // Pointer and length change in one hold, so Get cannot pair one block's bytes with
        // another's length.
        m_length = length;
    }
    memfree(old);
}

bool CfgBlock::IsEmpty() const { return Length() == 0; }

int CfgBlock::Length() const
{
    std::lock_guard<std::mutex> hold(g_valueLock);
    return m_length;
}

std::vector<unsigned char> CfgBlock::Get() const
{
    std::lock_guard<std::mutex> hold(g_valueLock);
    if (m_bytes == nullptr)
        return {};
    return std::vector<unsigned char>(m_bytes, m_bytes + m_length);
}

// ---- CfgHours -------------------------------------------------------------------

bool CfgHours::Test(int hour) const { return hour >= 0 && hour < 24 && (GetMask() & (1u << hour)) != 0; }

void CfgHours::Set(int hour, bool on)
{
    // Keeps the shift within bits 0 to 23; other hours are ignored.
    if (hour < 0 || hour >= 24)
        return;
    // Hour 3 is the bit 1u << 3, or 8. The atomic update keeps simultaneous changes to other
    // hours.
    if (on)
        m_mask.fetch_or(1u << hour, std::memory_order_relaxed);
    else
        m_mask.fetch_and(~(1u << hour), std::memory_order_relaxed);
}
