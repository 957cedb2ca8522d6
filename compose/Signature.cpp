/*
 * Keeps the signatures in one sorted list in memory and moves them between that list and their
 * file. Loading always leaves at least the "(none)" entry, so an empty list means that nothing was
 * loaded yet. Inserting and unlinking set a shared changed flag, which a load, a successful save
 * and freeing the list clear. The list should be loaded before the first insertion, because an
 * insertion alone makes it non-empty and EnsureSignaturesLoaded then does not read the file.
 */
#include "compose/Signature.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "compose/RecordFile.h"
#include "core/EventLog.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "core/Tio.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"

namespace {

std::vector<std::unique_ptr<Signature>> g_signatures;
bool g_changed = false;

std::string SignatureFilePath() { return cfg.dataFolder.Get() + "/Signatures.dat"; }

std::unique_ptr<Signature> MakeNoneEntry()
{
    auto none = std::make_unique<Signature>();
    CopyString(none->name, kNoSignatureName, sizeof none->name);
    return none;
}

}  // namespace

int Signature::Insert(std::unique_ptr<Signature> entry)
{
    if (g_signatures.empty())
        g_signatures.push_back(MakeNoneEntry());
    // The search starts behind "(none)", which keeps index 0 whatever the new name is. The strict
    // comparison puts an entry in front of those with an equal name, so FindSignature then returns
    // the newer one.
    auto place = g_signatures.begin() + 1;
    while (place != g_signatures.end() && CompareNoCase((*place)->name, entry->name) < 0)
        ++place;
    const int position = static_cast<int>(place - g_signatures.begin());
    g_signatures.insert(place, std::move(entry));
    g_changed = true;
    return position;
}

std::unique_ptr<Signature> Signature::Unlink(const Signature* entry)
{
    for (auto it = g_signatures.begin(); it != g_signatures.end(); ++it) {
        // Entries are matched by address, not by name, so the right one of two equal names is
        // taken. Ownership passes to the caller before the empty slot is erased.
        if (it->get() == entry) {
            std::unique_ptr<Signature> taken = std::move(*it);
            g_signatures.erase(it);
            g_changed = true;
            return taken;
        }
    }
    return nullptr;
}

const std::vector<std::unique_ptr<Signature>>& GetSignatures() { return g_signatures; }

void LoadSignatures()
{
    // A reload discards changes that were not saved.
    FreeSignatures();
    g_signatures.push_back(MakeNoneEntry());
    const std::string path = SignatureFilePath();
    RecordFileReader reader(kSignatureFileFormat);
    if (!OpenRecordFile(reader, path)) {
        g_changed = false;
        return;
    }
    const RecordRead result = reader.ReadRecords([](const std::vector<unsigned char>& record) {
        auto entry = std::make_unique<Signature>();
        TioGetStringN(record.data(), 10, entry->name, sizeof entry->name);
        // A record without tag 12 has both options on.
        int32_t flags = Signature::kBlankLineFlag | Signature::kSeparatorFlag;
        if (TioFind(record.data(), 12) != nullptr)
            TioGetInt(record.data(), 12, &flags);
        entry->flags = flags;
        const unsigned char* text = TioFind(record.data(), 11);
        entry->text = text != nullptr ? std::string(reinterpret_cast<const char*>(text),
                                                    static_cast<size_t>(TioValueLength(record.data(), 11)))
                                      : std::string();
        Signature::Insert(std::move(entry));
    });
    // The entries before damage stay; the file is kept aside, so that the
    // next save cannot drop the entries after it unseen.
    if (result == RecordRead::kDamaged)
        KeepDamagedRecordFile(path, reader.GetDamage());
    // Insert set the flag for each record read, yet the list now only mirrors the file.
    g_changed = false;
}

void EnsureSignaturesLoaded()
{
    if (g_signatures.empty())
        LoadSignatures();
}

bool SaveSignatures()
{
    const std::string path = SignatureFilePath();
    const bool saved = SaveRecordFile(kSignatureFileFormat, path, [](RecordFileWriter& writer) {
        for (const auto& entry : g_signatures) {
            // Only entries without a text are skipped; one with an empty text is still written.
            if (!entry->text)
                continue;
            // The bytes beyond the text must hold the name, the flags and the tags around them; a
            // new tag needs this figure checked.
            const size_t size = entry->text->size() + 140;
            auto* record = static_cast<unsigned char*>(memalloc(size, "sig tio"));
            unsigned char* p = TioPutString(record, 10, entry->name);
            p = TioPutBlob(p, 11, entry->text->data(), static_cast<int>(entry->text->size()));
            p = TioPutInt(p, 12, entry->flags);
            p = TioPutEnd(p);
            writer.Add(record, static_cast<int>(p - record));
            memfree(record);
        }
    });
    if (saved)
        g_changed = false;
    return saved;
}

void FreeSignatures()
{
    g_signatures.clear();
    g_changed = false;
}

bool AreSignaturesChanged() { return g_changed; }

void SetSignaturesChanged(bool changed) { g_changed = changed; }

Signature* FindSignature(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (const auto& entry : g_signatures)
        if (CompareNoCase(entry->name, name) == 0)
            return entry.get();
    return nullptr;
}

std::string NormaliseSignatureText(const std::string& typed)
{
    // "Ann \r\n\r\n" becomes "Ann\r\n", and a text of blanks and line ends alone becomes empty.
    size_t end = typed.size();
    while (end > 0 && (typed[end - 1] == '\r' || typed[end - 1] == '\n' || typed[end - 1] == ' '))
        --end;
    std::string text = typed.substr(0, end);
    if (!text.empty())
        text += "\r\n";
    return text;
}

std::string NormaliseSignatureName(const std::string& typed)
{
    // The cut comes before the trimming, so a blank that the cut leaves at the end goes too.
    std::string name = typed.substr(0, Signature::kNameSize - 1);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

int SignatureLineCount(const std::string& text, int column)
{
    char* wrapped = WordWrapText(text.c_str(), column, true, true);
    if (wrapped == nullptr)
        return 0;
    const int count = static_cast<int>(std::count(wrapped, wrapped + std::strlen(wrapped), '\n'));
    memfree(wrapped);
    return count;
}
