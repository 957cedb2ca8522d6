#pragma once
// The user's own addresses as the message base sees them: the identities and
// the e-mail accounts. Until the e-mail work arrives there is one identity,
// "Default", without an address, and no account.
constexpr int kAddressSize = 150;

struct Identity
{
    char name[kAddressSize] = {};
    char address[kAddressSize] = {};  // e-mail address, may be empty
};

struct EmailAccount
{
    char name[kAddressSize] = {};
    char address[kAddressSize] = {};  // e-mail address, may be empty
};

// The identity "Default", created when missing; lives until the program ends.
const Identity* GetDefaultIdentity();
// The account used for sending, or null when there is none.
const EmailAccount* GetSendingEmailAccount();
// True when address equals, ignoring case, the address of an identity or an
// e-mail account. An empty address matches nothing.
bool IsUserAddress(const char* address);

// Reads the identities and the e-mail accounts from their files (at start,
// after the first-start questions). Until the e-mail work arrives there is
// nothing to read.
void LoadIdentities();
void LoadEmailAccounts();
