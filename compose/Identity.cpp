/*
 * Keeps the user's posting identities in one shared list, loaded from and saved to a record file.
 * Readers work on a snapshot without holding the change lock; a change takes that lock, edits a
 * copy of the list and publishes the copy, so a snapshot already taken does not change under its
 * reader. Publishing a change sets a flag, and saving does nothing until that flag is set. When
 * the identity asked for is missing, lookups of the current one fall back to "Default", which is
 * built from the configuration if it does not exist. The same code checks attribution templates
 * and tells whether an address belongs to the user.
 */
#include "compose/Identity.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "compose/NamedRecordList.h"
#include "compose/RecordFile.h"
#include "core/ActiveFile.h"
#include "core/EventLog.h"
#include "core/ProgramFlags.h"
#include "core/TextUtil.h"
#include "core/Tio.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "interest/igclass.h"

Identity* EditedIdentity = nullptr;

namespace {

constexpr const char* kDefaultIdentityName = "Default";
constexpr int kActiveFileId = 9;       // the open-file record of "Identity.dat"
constexpr int kActiveOpeningFile = 2;  // its operation kind

// g_saveLock is taken without the list's change lock held and serialises
// writers of the file.
std::mutex g_saveLock;
PublishedList<Identity> g_identities;

std::string IdentityFilePath() { return cfg.dataFolder.Get() + "/Identity.dat"; }

std::shared_ptr<const IdentityList> Snapshot(uint64_t* generation = nullptr)
{
    return g_identities.Snapshot(generation);
}

// The result points at an identity owned by the list's shared pointers and takes no reference of
// its own, so something must keep that identity alive while it is used. A null or empty name finds
// nothing.
const Identity* FindIn(const IdentityList& list, const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return nullptr;
    for (const auto& identity : list)
        if (CompareNoCase(identity->name, name) == 0)
            return identity.get();
    return nullptr;
}

// "Default" from the configuration's single-identity settings: the user's name
// (tag 50), address and reply-to (tags 46, 47), the Usenet name, address and
// reply-to (tags 94, 95, 96), the organization (tag 49) and the signature (tag 171).
Identity MakeDefaultIdentity()
{
    // The attribution and the reserved value are not set here and stay as a new Identity has them.
    Identity identity;
    CopyString(identity.name, kDefaultIdentityName, sizeof identity.name);
    CopyString(identity.emailName, cfg.identityField50.Get().c_str(), sizeof identity.emailName);
    // The configuration's field names do not match their use here: yourName supplies the address,
    // yourEmail the reply-to and, further down, attributionText the signature name.
    CopyString(identity.emailAddress, cfg.yourName.Get().c_str(), sizeof identity.emailAddress);
    CopyString(identity.emailReplyTo, cfg.yourEmail.Get().c_str(), sizeof identity.emailReplyTo);
    CopyString(identity.usenetName, cfg.identityField94.Get().c_str(), sizeof identity.usenetName);
    CopyString(identity.usenetAddress, cfg.identityField95.Get().c_str(), sizeof identity.usenetAddress);
    CopyString(identity.usenetReplyTo, cfg.identityField96.Get().c_str(), sizeof identity.usenetReplyTo);
    CopyString(identity.organization, cfg.identityField49.Get().c_str(), sizeof identity.organization);
    CopyString(identity.signatureName, cfg.attributionText.Get().c_str(), sizeof identity.signatureName);
    return identity;
}

bool IsOperatorLetter(char c)
{
    // strchr also matches the terminator of its string, so '\0' has to be ruled out. Otherwise
    // CheckAttribution would take a '%' at the very end as complete and step past the end of the
    // text.
    return std::strchr("adfgilonrsu", std::tolower(static_cast<unsigned char>(c))) != nullptr && c != '\0';
}

}  // namespace

// ---- The record ----------------------------------------------------------------

int Identity::WriteTio(unsigned char** out) const
{
    // The size is fixed before anything is written, so a new field needs its room counted here. A
    // template of 100 bytes asks for kRecordSize + 105.
    const size_t size = kRecordSize + (attribution.empty() ? 0 : 5 + attribution.size());
    auto* record = static_cast<unsigned char*>(memalloc(size, "id tio"));
    unsigned char* p = record;
    p = TioPutString(p, 10, name);
    p = TioPutString(p, 11, emailName);
    p = TioPutString(p, 12, emailAddress);
    p = TioPutString(p, 13, emailReplyTo);
    p = TioPutString(p, 20, usenetName);
    p = TioPutString(p, 21, usenetAddress);
    p = TioPutString(p, 22, usenetReplyTo);
    p = TioPutString(p, 23, organization);
    p = TioPutString(p, 30, signatureName);
    p = TioPutInt(p, 40, reserved);
    // An empty template is a template too: it means no attribution line.
    p = TioPutBlob(p, 50, attribution.data(), static_cast<int>(attribution.size()));
    p = TioPutEnd(p);
    *out = record;
    // Returns the bytes used, not the bytes allocated. The record now belongs to the caller, who
    // releases it with memfree as SaveIdentities does.
    return static_cast<int>(p - record);
}

// Returns 0 for a null, empty or invalid record and leaves the identity untouched then. The
// validation has to come first because the reads below rely on a well-formed record.
int Identity::ReadTio(const unsigned char* record, int length)
{
    if (record == nullptr || length <= 0 || TioValidate(record, 90, length, length) != kTioValid)
        return 0;
    TioGetStringN(record, 10, name, sizeof name);
    TioGetStringN(record, 11, emailName, sizeof emailName);
    TioGetStringN(record, 12, emailAddress, sizeof emailAddress);
    TioGetStringN(record, 13, emailReplyTo, sizeof emailReplyTo);
    TioGetStringN(record, 20, usenetName, sizeof usenetName);
    TioGetStringN(record, 21, usenetAddress, sizeof usenetAddress);
    TioGetStringN(record, 22, usenetReplyTo, sizeof usenetReplyTo);
    TioGetStringN(record, 23, organization, sizeof organization);
    TioGetStringN(record, 30, signatureName, sizeof signatureName);
    reserved = 0;
    TioGetInt(record, 40, &reserved);
    // A missing template and an empty one differ: a record without tag 50 gets the default
    // attribution, while one with a zero-length value keeps its empty template.
    const unsigned char* value = TioFind(record, 50);
    if (value == nullptr)
        attribution = kDefaultAttribution;
    else
        attribution.assign(reinterpret_cast<const char*>(value), static_cast<size_t>(TioValueLength(record, 50)));
    return 1;
}

// Copies the settings but neither name nor id, so the target remains the same identity under its
// own name. A new field has to be added here as well as in WriteTio and ReadTio.
void Identity::CopyFrom(const Identity* other)
{
    if (other == nullptr || other == this)
        return;
    std::memcpy(emailName, other->emailName, sizeof emailName);
    std::memcpy(emailAddress, other->emailAddress, sizeof emailAddress);
    std::memcpy(emailReplyTo, other->emailReplyTo, sizeof emailReplyTo);
    std::memcpy(usenetName, other->usenetName, sizeof usenetName);
    std::memcpy(usenetAddress, other->usenetAddress, sizeof usenetAddress);
    std::memcpy(usenetReplyTo, other->usenetReplyTo, sizeof usenetReplyTo);
    std::memcpy(organization, other->organization, sizeof organization);
    std::memcpy(signatureName, other->signatureName, sizeof signatureName);
    attribution = other->attribution;
    reserved = other->reserved;
}

uint32_t Identity::Insert() const
{
    // The lock is held from the snapshot to the publishing. If two threads started from the same
    // list, the later one to publish would drop the other's change.
    std::lock_guard<std::mutex> hold(g_identities.ChangeLock());
    IdentityList list = *Snapshot();
    // The list receives a copy, so later edits of this object do not reach it; ReplaceIdentity is
    // the way to publish them.
    auto listed = ListedCopy(*this, 0, g_identities.NextId());
    // Read before the move below, which gives the pointer away.
    const uint32_t listedId = listed->id;
    InsertSorted(&list, std::move(listed));
    g_identities.Publish(std::move(list), true);
    return listedId;
}

// ---- The list ------------------------------------------------------------------

std::shared_ptr<const IdentityList> GetIdentities() { return Snapshot(); }

void SetIdentitiesChanged(bool changed) { g_identities.SetChanged(changed); }

bool AreIdentitiesChanged() { return g_identities.IsChanged(); }

void LoadIdentities()
{
    const std::string path = IdentityFilePath();
    LogEvent(g_EventLog.load(), kEventNote, "%s", "Reading the identity file");
    // Every way out of this function has to call ActiveFileEnd for the same id.
    ActiveFileBegin(path.c_str(), "Identity.dat identity file", kActiveFileId, kActiveOpeningFile, 1, 0);

    RecordFileReader reader(kIdentityFileFormat);
    // A file that cannot be opened leads to an empty list with just the "Default" identity, which
    // is saved at once.
    if (!OpenRecordFile(reader, path)) {
        ActiveFileEnd(kActiveFileId, 1);
        {
            // The inner block releases the lock before CreateDefaultIdentity, which takes the same
            // non-recursive mutex.
            std::lock_guard<std::mutex> hold(g_identities.ChangeLock());
            g_identities.Publish(IdentityList(), false);
        }
        CreateDefaultIdentity();
        return;
    }

    IdentityList list;
    const RecordRead result = reader.ReadRecords([&](const std::vector<unsigned char>& record) {
        Identity identity;
        // A record that ReadTio refuses is left out and reading goes on with the next one.
        if (identity.ReadTio(record.data(), static_cast<int>(record.size())) != 0)
            InsertSorted(&list, ListedCopy(identity, 0, g_identities.NextId()));
    });
    {
        std::lock_guard<std::mutex> hold(g_identities.ChangeLock());
        g_identities.Publish(std::move(list), false);
    }
    if (result == RecordRead::kDamaged) {
        // The identities before the damage stay; the file is kept aside and a
        // sound one written from the list at once.
        LogEvent(g_EventLog.load(), kEventError, "%s", "The identity file is corrupt.  Creating new file.");
        KeepDamagedRecordFile(path, reader.GetDamage());
        // The list was just published as unchanged, and SaveIdentities returns without writing
        // unless the flag is set. "Default" is looked up before the save so that the new file
        // holds it.
        g_identities.SetChanged(true);
        GetDefaultIdentity();
        SaveIdentities();
        ActiveFileEnd(kActiveFileId, 1);
        return;
    }
    // Cleared before "Default" is looked up: if that has to be created and its save fails, the
    // flag it set must survive for a later save.
    g_identities.SetChanged(false);
    GetDefaultIdentity();
    ActiveFileEnd(kActiveFileId, 1);
}

// True also means that there was nothing to write or that startup failed, so it is no proof that a
// file was written.
bool SaveIdentities()
{
    if (g_StartupFailed.load() || !g_identities.IsChanged())
        return true;
    std::lock_guard<std::mutex> saving(g_saveLock);
    uint64_t generation = 0;
    // Taken after g_saveLock is held. A saver that had to wait therefore writes the list as it is
    // now and cannot replace a newer file with an older snapshot.
    const std::shared_ptr<const IdentityList> list = Snapshot(&generation);
    const bool saved = SaveRecordFile(kIdentityFileFormat, IdentityFilePath(), [&](RecordFileWriter& writer) {
        for (const auto& identity : *list) {
            unsigned char* record = nullptr;
            const int length = identity->WriteTio(&record);
            writer.Add(record, length);
            memfree(record);
        }
    });
    // The flag stays set after a failure, so the next call tries again.
    if (!saved)
        return false;
    // A change published while the file was written keeps the flag.
    g_identities.MarkSaved(generation);
    return true;
}

void FreeIdentities()
{
    // Saves first, as Clear would lose unsaved changes, and before taking the change lock, to keep
    // the order that g_saveLock requires.
    SaveIdentities();
    std::lock_guard<std::mutex> hold(g_identities.ChangeLock());
    g_identities.Clear();
}

const Identity* FindIdentity(const char* name)
{
    const auto list = Snapshot();
    return FindIn(*list, name);
}

void DeleteIdentity(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return;
    // The caller's name may point into the identity being deleted, whose memory can go once the
    // new list is published. The copy is still needed for the groups below.
    const std::string removed = name;
    {
        std::lock_guard<std::mutex> hold(g_identities.ChangeLock());
        IdentityList list = *Snapshot();
        const Identity* found = FindIn(list, removed.c_str());
        // Compares pointers, so just the identity found above goes. When none was found, found is
        // null and nothing is erased.
        list.erase(std::remove_if(list.begin(), list.end(), [found](const auto& i) { return i.get() == found; }),
                   list.end());
        g_identities.Publish(std::move(list), true);
    }
    // Groups that posted under it fall back to the current identity.
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (group->identity[0] != '\0' && CompareNoCase(group->identity, removed.c_str()) == 0) {
            group->identity[0] = '\0';
            group->changed.store(true);
            igCommit(group);
        }
    }
}

uint32_t ReplaceIdentity(const Identity& edited)
{
    std::lock_guard<std::mutex> hold(g_identities.ChangeLock());
    IdentityList list = *Snapshot();
    // The id is taken before the list is moved into Publish.
    const uint32_t id = ReplaceListed(&list, edited, g_identities.NextId())->id;
    g_identities.Publish(std::move(list), true);
    return id;
}

// Does not look for an existing "Default"; GetDefaultIdentity does that before calling here.
const Identity* CreateDefaultIdentity()
{
    const Identity* created = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_identities.ChangeLock());
        IdentityList list = *Snapshot();
        auto identity = ListedCopy(MakeDefaultIdentity(), 0, g_identities.NextId());
        // Moving the pointer into the list does not move the identity itself, so this address
        // stays right.
        created = identity.get();
        InsertSorted(&list, std::move(identity));
        g_identities.Publish(std::move(list), true);
    }
    // Called outside the block above because g_saveLock must not be taken while the change lock is
    // held.
    SaveIdentities();
    return created;
}

const Identity* GetDefaultIdentity()
{
    if (const Identity* found = FindIn(*Snapshot(), kDefaultIdentityName))
        return found;
    {
        // Another thread may have made it while this one waited.
        std::lock_guard<std::mutex> hold(g_identities.ChangeLock());
        if (const Identity* found = FindIn(*Snapshot(), kDefaultIdentityName))
            return found;
    }
    return CreateDefaultIdentity();
}

// The configured name may be empty or belong to a deleted identity; both lead to "Default", so
// callers get an identity either way.
const Identity* GetCurrentIdentity()
{
    const std::string current = cfg.currentIdentity.Get();
    if (const Identity* found = FindIdentity(current.c_str()))
        return found;
    return GetDefaultIdentity();
}

const Identity* GetCurrentIdentityCfg() { return GetCurrentIdentity(); }

// Of each identity only the Usenet address is compared, ignoring case. An address that matches
// none is then looked up among the e-mail accounts.
bool IsUserAddress(const char* address)
{
    if (address == nullptr || address[0] == '\0')
        return false;
    const auto list = Snapshot();
    for (const auto& identity : *list)
        if (identity->usenetAddress[0] != '\0' && CompareNoCase(identity->usenetAddress, address) == 0)
            return true;
    return IsEmailAccountAddress(address);
}

// Each '%' must be followed by optional digits and then an operator letter or another '%'. "%20f"
// and "%%" pass; "100% sure" fails with "% " in bad. A null text passes, and bad is written only
// on failure.
bool CheckAttribution(const char* text, std::string* bad)
{
    if (text == nullptr)
        return true;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '%')
            continue;
        const char* start = p++;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            ++p;
        // p rests on the operator here and the loop steps past it, so the second '%' of "%%" does
        // not start a new operator.
        if (*p == '%' || IsOperatorLetter(*p))
            continue;
        // The offending character is included unless the text ended there: "%12x" is reported
        // whole, and a text ending in "%12" gives "%12".
        if (bad != nullptr)
            bad->assign(start, static_cast<size_t>(p - start) + (*p != '\0' ? 1 : 0));
        return false;
    }
    return true;
}
