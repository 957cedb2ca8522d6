// Reading and writing the settings of the tag table.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/CoreHooks.h"
#include "core/EventLog.h"
#include "core/Scramble.h"
#include "core/SecretStore.h"
#include "core/Tio.h"
#include "core/TioList.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"

namespace {

// Highest tag of the top-level list; a load validates against it.
constexpr int kHighestTag = 600;

// The first record of every tag of a validated list, found in one pass.
class RecordIndex
{
public:
    // Keeps pointers into the list and copies nothing, so the list must outlive the index. When a
    // tag occurs twice the first record counts; tags above kHighestTag are skipped, and a tag of 0
    // or less ends the walk.
    RecordIndex(const unsigned char* list, int size)
    {
        const unsigned char* position = list;
        const unsigned char* end = list + size;
        while (position != nullptr && position < end) {
            const unsigned char* value = nullptr;
            const unsigned char* next = nullptr;
            const int tag = TioIterate(position, &value, &next);
            if (tag <= 0)
                break;
            if (tag <= kHighestTag && m_value[tag] == nullptr) {
                m_value[tag] = value;
                m_length[tag] = static_cast<int>(next - value);
            }
            position = next;
        }
    }
    bool Has(int tag) const { return tag > 0 && tag <= kHighestTag && m_value[tag] != nullptr; }
    // An absent tag gives -1 and an empty record 0, so "Length > 0" asks for real content, and
    // loops bounded by the length do not run for an absent tag.
    int Length(int tag) const { return Has(tag) ? m_length[tag] : -1; }
    const unsigned char* Value(int tag) const { return Has(tag) ? m_value[tag] : nullptr; }
    // Up to 4 value bytes, little-endian, as the TIO integer reader.
    int32_t Int(int tag) const
    {
        // The bytes 2C 01 give 0x012C = 300. Shorter values are filled up with zero bits, so a
        // negative number needs all four bytes. An absent tag yields 0.
        uint32_t v = 0;
        const int n = Length(tag) < 4 ? Length(tag) : 4;
        for (int i = n - 1; i >= 0; i--)
            v = (v << 8) | m_value[tag][i];
        return static_cast<int32_t>(v);
    }
    // False when absent or not 8 bytes long.
    bool Double(int tag, double* out) const
    {
        if (Length(tag) != 8)
            return false;
        // Assembled by shifts, so the result does not depend on the machine's byte order; memcpy
        // then moves the bit pattern without converting the number.
        uint64_t bits = 0;
        for (int i = 7; i >= 0; i--)
            bits = (bits << 8) | m_value[tag][i];
        std::memcpy(out, &bits, sizeof bits);
        return true;
    }
    // Returns the whole record with any NUL in it. Most callers cut it with UpToNul, but the
    // scrambled texts need the full length first.
    std::string Text(int tag) const
    {
        return Has(tag) ? std::string(reinterpret_cast<const char*>(m_value[tag]), static_cast<size_t>(m_length[tag]))
                        : std::string();
    }

private:
    const unsigned char* m_value[kHighestTag + 1] = {};
    int m_length[kHighestTag + 1] = {};
};

// A text as stored may hold a NUL; the setting keeps what comes before it.
std::string UpToNul(std::string text)
{
    const size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    return text;
}

// Replaces "$HOME" at the very start and nowhere else. Skipping 5 characters keeps the slash: with
// HOME set to /home/u, "$HOME/News" becomes "/home/u/News", and with HOME unset "/News".
std::string ExpandHome(const char* text)
{
    if (std::strncmp(text, "$HOME/", 6) != 0)
        return text;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + (text + 5);
}

// The search client's selection, or "All Servers".
void SetSelectionDefault(CfgOwnedText& field, int tag)
{
    // The hook hands over a block that is freed below on both paths. Tag 191 asks for the MP3
    // servers, any other tag for the binary ones.
    char* current =
        tag == 191 ? GetCoreHooks().GetCurrentMp3SearchServers() : GetCoreHooks().GetCurrentBinarySearchServers();
    if (current != nullptr && current[0] != '\0')
        field.Set(current);
    else
        field.SetLiteral("All Servers");
    memfree(current);
}

// Any kind but kDouble is read through a CfgInt pointer, so the row must be a numeric one. The
// same holds for the rows that defaultTag and flagTag name, as nothing checks their kind. A double
// holds every int32_t exactly.
double NumberOf(cfgclass& object, const CfgTag& row)
{
    void* field = row.field(object);
    if (row.kind == CfgKind::kDouble)
        return *static_cast<CfgDouble*>(field);
    return *static_cast<CfgInt*>(field);
}

// With from 10 and to 50, kBelowBecomes turns 9 into 50 and leaves 10 alone. ReadSettings applies
// this to defaults as well as to stored values.
double CorrectNumber(const CfgTag& row, double value)
{
    switch (row.correction) {
    case CfgCorrection::kZeroAfterLoad: return 0;
    case CfgCorrection::kBelowBecomes: return value < row.from ? row.to : value;
    case CfgCorrection::kEqualBecomes: return value == row.from ? row.to : value;
    default: return value;
    }
}

// Integer fields drop the fraction, and the value must fit an int32_t, since converting a larger
// double is undefined.
void StoreNumber(cfgclass& object, const CfgTag& row, double value)
{
    void* field = row.field(object);
    if (row.kind == CfgKind::kDouble)
        *static_cast<CfgDouble*>(field) = value;
    else
        *static_cast<CfgInt*>(field) = static_cast<int32_t>(value);
}

// The default of a numeric row when its tag is absent.
double NumberDefault(cfgclass& object, const CfgTag& row, double loadTime)
{
    // The first source that applies wins: the load time, another setting's value, the flag's
    // value, then the fixed number. Another setting is read as it stands at this moment, so its
    // row must come earlier in the table for its newly loaded value to be seen.
    if (row.defaultLoadTime)
        return loadTime;
    if (row.defaultTag != 0) {
        const CfgTag* other = FindCfgTag(row.defaultTag);
        if (other != nullptr)
            return NumberOf(object, *other);
    }
    if (row.flagTag != 0) {
        const CfgTag* flag = FindCfgTag(row.flagTag);
        if (flag != nullptr && NumberOf(object, *flag) != 0)
            return row.flagSetValue;
    }
    return row.defaultNumber;
}

std::string TextDefault(cfgclass& object, const CfgTag& row)
{
    // Another setting's text is taken as it is; the home folder is filled in just for the table's
    // own default.
    if (row.defaultTag != 0) {
        const CfgTag* other = FindCfgTag(row.defaultTag);
        if (other != nullptr && other->kind == CfgKind::kText)
            return static_cast<CfgTextBase*>(other->field(object))->Get();
    }
    return ExpandHome(row.defaultText);
}

}  // namespace

// Goes through the table in order, so a default taken from another setting sees the new value if
// that row came earlier. kWriteOnly rows get their value here, because ReadSettings skips them.
void cfgclass::SetNewInstallationValues()
{
    int count = 0;
    const CfgTag* table = GetCfgTagTable(&count);
    for (int i = 0; i < count; i++) {
        const CfgTag& row = table[i];
        void* field = row.field(*this);
        switch (row.kind) {
        case CfgKind::kInt:
        case CfgKind::kDouble:
        case CfgKind::kWriteOnly:
            // A separate flag marks the presence of a new-installation number, so 0 can be one.
            // Without it the ordinary default is used, with 0.0 as the load time.
            StoreNumber(*this, row, row.hasNewNumber ? row.newNumber : NumberDefault(*this, row, 0.0));
            break;
        case CfgKind::kText:
            // The temporary string from TextDefault lives until the end of this statement, long
            // enough for Set to read it.
            static_cast<CfgTextBase*>(field)->Set(row.newText != nullptr ? row.newText
                                                                         : TextDefault(*this, row).c_str());
            break;
        case CfgKind::kPassword: static_cast<CfgTextBase*>(field)->Set(""); break;
        case CfgKind::kSelection:
            // No allocation: the constructor runs during static initialisation.
            static_cast<CfgOwnedText*>(field)->SetLiteral(row.defaultText);
            break;
        case CfgKind::kOwnedText:
        case CfgKind::kScrambled: static_cast<CfgOwnedText*>(field)->Clear(); break;
        case CfgKind::kBlock: static_cast<CfgBlock*>(field)->Clear(); break;
        case CfgKind::kHours: static_cast<CfgHours*>(field)->ClearAll(); break;
        }
    }
}

// Replaces the literals that SetNewInstallationValues left. It calls the search client's hooks, so
// it belongs after static initialisation.
void cfgclass::SetSelectionsFromSearchClient()
{
    SetSelectionDefault(mp3Servers, 191);
    SetSelectionDefault(binaryServers, 203);
}

// Each field other than the kWriteOnly ones is given a value, from its record or from its default,
// so settings from before the load do not linger. The event mask and the exclusion come last
// because they depend on settings read in the loop.
void cfgclass::ReadSettings(const unsigned char* list, int size, double loadTime)
{
    const RecordIndex index(list, size);
    int count = 0;
    const CfgTag* table = GetCfgTagTable(&count);
    for (int i = 0; i < count; i++) {
        const CfgTag& row = table[i];
        void* field = row.field(*this);
        const int tag = row.tag;
        switch (row.kind) {
        case CfgKind::kWriteOnly: break;
        case CfgKind::kInt: {
            const double value = index.Has(tag) ? index.Int(tag) : NumberDefault(*this, row, loadTime);
            StoreNumber(*this, row, CorrectNumber(row, value));
            break;
        }
        case CfgKind::kDouble: {
            double value = 0;
            // A record that is not exactly 8 bytes long counts as absent and takes the default.
            if (!index.Double(tag, &value))
                value = NumberDefault(*this, row, loadTime);
            StoreNumber(*this, row, CorrectNumber(row, value));
            break;
        }
        case CfgKind::kText: {
            std::string value = index.Has(tag) ? UpToNul(index.Text(tag)) : TextDefault(*this, row);
            if (row.correction == CfgCorrection::kTextBecomes && value == row.fromText)
                value = row.toText;
            static_cast<CfgTextBase*>(field)->Set(value.c_str());
            break;
        }
        case CfgKind::kPassword: {
            const std::string stored = UpToNul(index.Text(tag));
            std::string plain;
            if (IsProtectedSecret(stored.c_str())) {
                if (!UnprotectSecret(stored.c_str(), &plain))
                    plain.clear();
            } else {
                // An older clear value: kept, and stored protected by the next save.
                plain = stored;
                if (!plain.empty())
                    saveNeeded = 1;
            }
            static_cast<CfgTextBase*>(field)->Set(plain.c_str());
            break;
        }
        case CfgKind::kOwnedText: {
            auto* text = static_cast<CfgOwnedText*>(field);
            // An empty record normally sets an empty text; with nonEmptyOnly it clears the field,
            // just as an absent tag does.
            if (index.Has(tag) && (!row.nonEmptyOnly || index.Length(tag) > 0))
                text->Set(UpToNul(index.Text(tag)).c_str());
            else
                text->Clear();
            break;
        }
        case CfgKind::kSelection: {
            auto* text = static_cast<CfgOwnedText*>(field);
            const std::string value = UpToNul(index.Text(tag));
            // Fewer than five characters count as no selection, so "abcd" gives way to the default
            // while "abcde" is kept. An absent tag yields an empty text and takes the same path.
            if (value.size() >= 5)
                text->Set(value.c_str());
            else
                SetSelectionDefault(*text, tag);
            break;
        }
        case CfgKind::kScrambled: {
            auto* text = static_cast<CfgOwnedText*>(field);
            // The scrambled record comes first. A text without a NUL is handed over still
            // scrambled, and WriteSettings can put that form back. Failing that, the plain text
            // under plainTag is taken, and saveNeeded gets it stored scrambled at the next save.
            if (index.Length(tag) > 0) {
                std::string stored = index.Text(tag);
                if (stored.find('\0') == std::string::npos) {
                    text->SetFromStoredForm(std::move(stored));
                } else {
                    // Scrambling shifts by the length of the whole text, so it is
                    // undone on the whole record before the NUL cuts it.
                    UnscrambleText(stored.data());
                    text->Set(UpToNul(stored).c_str());
                }
            } else if (index.Length(row.plainTag) > 0) {
                text->Set(UpToNul(index.Text(row.plainTag)).c_str());
                saveNeeded = 1;
            } else {
                text->Clear();
            }
            break;
        }
        case CfgKind::kBlock: {
            auto* block = static_cast<CfgBlock*>(field);
            if (index.Length(tag) > 0)
                block->Set(index.Value(tag), index.Length(tag));
            else
                block->Clear();
            break;
        }
        case CfgKind::kHours: {
            auto* hours = static_cast<CfgHours*>(field);
            // Cleared first, so hours that a short or absent record does not cover stay off.
            hours->ClearAll();
            // A block of another length fills only the hours it holds.
            const int n = index.Length(tag) < 24 ? index.Length(tag) : 24;
            for (int h = 0; h < n; h++)
                if (index.Value(tag)[h] != 0)
                    hours->Set(h, true);
            break;
        }
        }
    }
    // The pointer is null while there is no event log, and the setting then just keeps its value.
    // The casts carry the bits over unchanged, the top one included.
    evlclass* log = g_EventLog.load(std::memory_order_acquire);
    if (log != nullptr)
        log->SetMask(static_cast<uint32_t>(static_cast<int32_t>(eventCategories)));
    CompileExclusion();
}

void cfgclass::WriteSettings(TioList& list)
{
    evlclass* log = g_EventLog.load(std::memory_order_acquire);
    // The log's mask may have changed since the load, so it is copied back before the loop writes
    // the setting.
    if (log != nullptr)
        eventCategories = static_cast<int32_t>(log->GetMask());
    int count = 0;
    const CfgTag* table = GetCfgTagTable(&count);
    for (int i = 0; i < count; i++) {
        const CfgTag& row = table[i];
        void* field = row.field(*this);
        const int tag = row.tag;
        switch (row.kind) {
        // kWriteOnly rows are stored like integers although a load does not read them back.
        case CfgKind::kInt:
        case CfgKind::kWriteOnly: list.TioPuti(tag, *static_cast<CfgInt*>(field)); break;
        case CfgKind::kDouble: list.TioPutd(tag, *static_cast<CfgDouble*>(field)); break;
        case CfgKind::kText: list.TioPutz(tag, static_cast<CfgTextBase*>(field)->Get().c_str(), true); break;
        case CfgKind::kPassword: {
            std::string stored;
            // Without a usable key no password is stored (the store logs why).
            if (ProtectSecret(static_cast<CfgTextBase*>(field)->Get().c_str(), &stored))
                list.TioPutz(tag, stored.c_str(), true);
            break;
        }
        case CfgKind::kOwnedText:
        case CfgKind::kSelection: {
            auto* text = static_cast<CfgOwnedText*>(field);
            // An unset text leaves its tag out, so the next load finds it absent and clears the
            // field or, for a selection, asks for the default again.
            if (text->IsSet())
                list.TioPutz(tag, text->Get().c_str(), true);
            break;
        }
        case CfgKind::kScrambled: {
            auto* text = static_cast<CfgOwnedText*>(field);
            std::string value;
            // A text still held in its stored form is written back as it is. Otherwise a copy is
            // scrambled in place, and the setting itself stays readable.
            if (text->GetStoredForm(&value)) {
                list.TioPutz(tag, value.c_str(), true);
            } else if (text->IsSet()) {
                value = text->Get();
                ScrambleText(value.data());
                list.TioPutz(tag, value.c_str(), true);
            }
            break;
        }
        case CfgKind::kBlock: {
            // A copy of the block, so the pointer given to TioPutb stays valid for the call.
            const std::vector<unsigned char> bytes = static_cast<CfgBlock*>(field)->Get();
            if (!bytes.empty())
                list.TioPutb(tag, bytes.data(), static_cast<int>(bytes.size()), true);
            break;
        }
        case CfgKind::kHours: {
            unsigned char hours[24];
            const uint32_t mask = static_cast<CfgHours*>(field)->GetMask();
            for (int h = 0; h < 24; h++)
                hours[h] = (mask >> h) & 1u;
            list.TioPutb(tag, hours, 24, true);
            break;
        }
        }
    }
}
