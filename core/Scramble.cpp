#include "core/Scramble.h"

#include <array>
#include <cstring>
#include <mutex>

namespace {

// Substitution within each class: a derangement of the 26 letters (lower case
// mirrors upper case) and of the 10 digits.
constexpr char kUpperMap[] = "UTGVIRHFEZXCSJPBYONDLMQWKA";
constexpr char kDigitMap[] = "1760842593";

struct Substitution
{
    std::array<unsigned char, 128> forward{};
    std::array<unsigned char, 128> inverse{};
};

constexpr Substitution MakeSubstitution()
{
    Substitution s;
    for (int c = 0; c < 128; ++c)
        s.forward[c] = static_cast<unsigned char>(c);
    for (int i = 0; i < 26; ++i) {
        s.forward['A' + i] = static_cast<unsigned char>(kUpperMap[i]);
        s.forward['a' + i] = static_cast<unsigned char>(kUpperMap[i] - 'A' + 'a');
    }
    for (int i = 0; i < 10; ++i)
        s.forward['0' + i] = static_cast<unsigned char>(kDigitMap[i]);
    for (int c = 0; c < 128; ++c)
        s.inverse[s.forward[c]] = static_cast<unsigned char>(c);
    return s;
}

constexpr Substitution kSubstitution = MakeSubstitution();

constexpr bool IsDerangementOfClass(const char* map, char first, int count)
{
    bool seen[26] = {};
    for (int i = 0; i < count; ++i) {
        int v = map[i] - first;
        if (v < 0 || v >= count || seen[v] || v == i)
            return false;
        seen[v] = true;
    }
    return map[count] == '\0';
}
static_assert(IsDerangementOfClass(kUpperMap, 'A', 26), "letter table must permute letters with no fixed point");
static_assert(IsDerangementOfClass(kDigitMap, '0', 10), "digit table must permute digits with no fixed point");
static_assert(kNameShiftModulus > 0 && kNameShiftModulus < 26);

// Class of an ASCII letter or digit: its first character and size; 0 for others.
int ClassOf(unsigned char c, unsigned char& first)
{
    if (c >= 'A' && c <= 'Z') {
        first = 'A';
        return 26;
    }
    if (c >= 'a' && c <= 'z') {
        first = 'a';
        return 26;
    }
    if (c >= '0' && c <= '9') {
        first = '0';
        return 10;
    }
    return 0;
}

bool IsKeyChar(char c)
{
    unsigned char first;
    return ClassOf(static_cast<unsigned char>(c), first) != 0;
}

// The key changes only while the user sets a password, but a scrambler may run
// on another thread at that moment, so readers take a copy under the lock.
std::mutex g_keyLock;
char g_textKey[kTextKeyLength + 1] = {};
bool g_keySet = false;

void CopyKey(char key[kTextKeyLength + 1])
{
    std::lock_guard<std::mutex> hold(g_keyLock);
    std::memcpy(key, g_keySet ? g_textKey : kDefaultTextKey, kTextKeyLength + 1);
}

// Per shift value, the whole byte mapping of one scramble or unscramble step,
// so that a text costs one table lookup per byte.
using ShiftTables = std::array<std::array<char, 256>, kNameShiftModulus>;

template <char (*Step)(char, unsigned)>
ShiftTables MakeShiftTables()
{
    ShiftTables tables{};
    for (unsigned shift = 0; shift < kNameShiftModulus; ++shift)
        for (int c = 0; c < 256; ++c)
            tables[shift][c] = Step(static_cast<char>(c), shift);
    return tables;
}

template <char (*Step)(char, unsigned)>
void TransformText(char* text)
{
    if (text == nullptr)
        return;
    static const ShiftTables tables = MakeShiftTables<Step>();
    char key[kTextKeyLength + 1];
    CopyKey(key);
    const size_t n = std::strlen(text);
    // The shift of a character depends on the text's length and on its key
    // character only, so each of the key's positions has one fixed table.
    const std::array<char, 256>* byKey[kTextKeyLength];
    for (int k = 0; k < kTextKeyLength; ++k)
        byKey[k] = &tables[(n + static_cast<unsigned char>(key[k])) % kNameShiftModulus];
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        text[i] = (*byKey[k])[static_cast<unsigned char>(text[i])];
        if (++k == kTextKeyLength)
            k = 0;
    }
}

}  // namespace

const char kDefaultTextKey[kTextKeyLength + 1] = "675eVq30XYqaNUDqN9Nifp28uwCDydesokF5NSAllsNdV40J599dTCZWZ";
static_assert(sizeof(kDefaultTextKey) == kTextKeyLength + 1);

bool SetTextKey(const char* key)
{
    if (key == nullptr)
        return false;
    for (int i = 0; i < kTextKeyLength; ++i)
        if (!IsKeyChar(key[i]))
            return false;
    if (key[kTextKeyLength] != '\0')
        return false;
    std::lock_guard<std::mutex> hold(g_keyLock);
    std::memcpy(g_textKey, key, kTextKeyLength + 1);
    g_keySet = true;
    return true;
}

void GetTextKey(char key[kTextKeyLength + 1]) { CopyKey(key); }

char ScrambleNameChar(char c, unsigned shift)
{
    unsigned char first;
    const unsigned char u = static_cast<unsigned char>(c);
    const int size = ClassOf(u, first);
    if (size == 0)
        return c;
    const unsigned char moved = static_cast<unsigned char>(first + (u - first + shift) % size);
    return static_cast<char>(kSubstitution.forward[moved]);
}

char UnscrambleNameChar(char c, unsigned shift)
{
    unsigned char first;
    const unsigned char u = static_cast<unsigned char>(c);
    const int size = ClassOf(u, first);
    if (size == 0)
        return c;
    const unsigned char back = kSubstitution.inverse[u];
    const unsigned offset = (back - first + size - shift % size) % size;
    return static_cast<char>(first + offset);
}

void ScrambleText(char* text) { TransformText<ScrambleNameChar>(text); }

void UnscrambleText(char* text) { TransformText<UnscrambleNameChar>(text); }
