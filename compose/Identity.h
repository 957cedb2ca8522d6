#pragma once
// The user's identities: the face under which he posts and mails. Until
// identities are kept in their own file there is one, "Default", whose fields
// come from the configuration's single-identity settings; FindIdentity finds
// only it.
#include "compose/EmailAccount.h"

constexpr int kAddressSize = 150;

struct Identity
{
    char name[50] = {};
    char emailName[80] = {};       // the user's name for private e-mail
    char emailAddress[100] = {};   // address for private e-mail
    char emailReplyTo[100] = {};   // reply-to for private e-mail
    char usenetName[80] = {};      // display name in the "From" line of articles
    char usenetAddress[100] = {};  // the "From" address of articles
    char usenetReplyTo[100] = {};  // reply-to address of articles
    char organization[80] = {};    // "Organization" of articles
    char signatureName[25] = {};   // "(none)" names the signature without text
    char attribution[100] = {};    // the line put before quoted text
};

// The identity "Default" as the configuration describes it now. The result
// stays valid until the program ends, also after the settings change.
const Identity* GetDefaultIdentity();
// The identity of that name (compared ignoring case), or null.
const Identity* FindIdentity(const char* name);
// True when address equals, ignoring case, the Usenet address of an identity
// or the address of an e-mail account. An empty address matches nothing.
bool IsUserAddress(const char* address);

// Reads the identities from their file (at start, after the first-start
// questions, before the e-mail accounts). Until identities are kept in their
// own file there is nothing to read.
void LoadIdentities();
