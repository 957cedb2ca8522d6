#pragma once
// The user's identities: the face under which he posts and mails. The
// `Identity` record, its file "Identity.dat" (enciphered records, see
// compose/RecordFile.h), and the one list of identities sorted by name
// without regard to case; "Default" always exists once the list is loaded.
//
// The list is an immutable snapshot, as the e-mail accounts' is: readers on
// any thread take the current one and keep it; every change builds a new
// snapshot and publishes it. A listed identity never changes; a change
// replaces it, and the replaced object stays allocated until FreeIdentities,
// so the plain pointers the lookups return stay valid for the whole run.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compose/EmailAccount.h"
#include "compose/Signature.h"

inline constexpr const char* kDefaultAttribution = "%nOn %d, %f wrote:%n%n";

struct Identity
{
    // Text sizes include the terminating NUL.
    static constexpr int kNameSize = 50;
    static constexpr int kPersonSize = 80;
    static constexpr int kAddressSize = 100;
    static constexpr int kSignatureSize = 25;
    // Bytes WriteTio allocates without a template; with one, 5 more and its length.
    static constexpr int kRecordSize = 1232;

    char name[kNameSize] = {};                      // tag 10, key of the list
    char emailName[kPersonSize] = {};               // tag 11, the user's name for private e-mail
    char emailAddress[kAddressSize] = {};           // tag 12, address for private e-mail
    char emailReplyTo[kAddressSize] = {};           // tag 13, reply-to for private e-mail
    char usenetName[kPersonSize] = {};              // tag 20, display name in the "From" line of articles
    char usenetAddress[kAddressSize] = {};          // tag 21, the "From" address of articles
    char usenetReplyTo[kAddressSize] = {};          // tag 22, reply-to address of articles
    char organization[kPersonSize] = {};            // tag 23, "Organization" of articles
    char signatureName[kSignatureSize] = "(none)";  // tag 30, "(none)" names the signature without text
    std::string attribution = kDefaultAttribution;  // tag 50, the line put before quoted text
    int32_t reserved = 0;                           // tag 40, kept as read
    // Which listed identity this is (0: not listed). Copies keep it, so an
    // edited copy replaces its original; it is not stored.
    uint32_t id = 0;

    // Builds the record in a new allocation (memory type "id tio") into *out;
    // the caller frees it with memfree. Returns the record's length including
    // its end byte.
    int WriteTio(unsigned char** out) const;
    // Fills the identity from a record of length bytes: 1, or 0 when the
    // record fails validation. A record without tag 50 gets the default template.
    int ReadTio(const unsigned char* record, int length);
    // Copies every field but the name, the id and the link; nothing for null.
    void CopyFrom(const Identity* other);
    // Puts a copy into the list at its sorted place (a new id) and sets the
    // changed flag. Returns the id of the listed copy.
    uint32_t Insert() const;
};

using IdentityList = std::vector<std::shared_ptr<const Identity>>;

// The current list, in its sorted order; never null.
std::shared_ptr<const IdentityList> GetIdentities();

// Reads "Identity.dat" into the list (start-up, before the e-mail accounts).
// A missing file gives "Default" from the configuration. A damaged file is
// kept as "Identity.dat.bad", the identities before the damage stay, and a
// sound file is written from them.
void LoadIdentities();
// Writes "Identity.dat" when the list changed and the program may write. True
// when nothing needed writing or the file was written; a failed write is
// logged and keeps the changed flag.
bool SaveIdentities();
// Saves, then empties the list and frees every identity (shutdown, once no
// worker reads the list).
void FreeIdentities();
void SetIdentitiesChanged(bool changed);
bool AreIdentitiesChanged();

// The first identity whose name equals name without regard to case; null for
// a null or empty name or when none does.
const Identity* FindIdentity(const char* name);
// Removes the identity of that name and clears it from every group that
// posts under it; those groups are committed.
void DeleteIdentity(const char* name);
// Replaces the listed identity with the edited copy's id by the copy (at its
// sorted place) and sets the changed flag; a copy whose identity was removed
// meanwhile is inserted anew. Returns the id of the listed copy.
uint32_t ReplaceIdentity(const Identity& edited);
// "Default" from the configuration's single-identity settings, listed and saved.
const Identity* CreateDefaultIdentity();
// The identity named "Default" (any case), created when missing.
const Identity* GetDefaultIdentity();
// The identity the configuration names as current, else GetDefaultIdentity.
const Identity* GetCurrentIdentity();
// The same result; the settings' "Identity" page asks with it.
const Identity* GetCurrentIdentityCfg();
// True when address equals, ignoring case, the Usenet address of any identity
// or the address of any e-mail account. An empty address matches nothing.
bool IsUserAddress(const char* address);

// The identity the identity sheet edits: a copy owned by the caller, who sets
// it before opening the sheet; the pages publish it with ReplaceIdentity when
// they are left. Window thread only.
extern Identity* EditedIdentity;

// Insertion operators of an attribution template: "%", optional digits and
// one of a d f g i l o n r s u (either case), or "%%". Returns true when every
// operator is good; else false with *bad holding the first bad one: the "%",
// its digits and the character after them (none at the end of the text).
bool CheckAttribution(const char* text, std::string* bad);
