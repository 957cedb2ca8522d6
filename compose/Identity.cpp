#include "compose/Identity.h"

#include <cstring>
#include <deque>
#include <mutex>

#include "core/TextUtil.h"
#include "core/cfgclass.h"

namespace {

Identity DefaultFromConfig()
{
    Identity identity;
    CopyString(identity.name, "Default", sizeof identity.name);
    CopyString(identity.emailName, cfg.identityField50.Get().c_str(), sizeof identity.emailName);
    CopyString(identity.emailAddress, cfg.yourName.Get().c_str(), sizeof identity.emailAddress);
    CopyString(identity.emailReplyTo, cfg.yourEmail.Get().c_str(), sizeof identity.emailReplyTo);
    CopyString(identity.usenetName, cfg.identityField94.Get().c_str(), sizeof identity.usenetName);
    CopyString(identity.usenetAddress, cfg.identityField95.Get().c_str(), sizeof identity.usenetAddress);
    CopyString(identity.usenetReplyTo, cfg.identityField96.Get().c_str(), sizeof identity.usenetReplyTo);
    CopyString(identity.organization, cfg.identityField49.Get().c_str(), sizeof identity.organization);
    CopyString(identity.signatureName, cfg.attributionText.Get().c_str(), sizeof identity.signatureName);
    CopyString(identity.attribution, "%nOn %d, %f wrote:%n%n", sizeof identity.attribution);
    return identity;
}

bool SameFields(const Identity& a, const Identity& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

const Identity* GetDefaultIdentity()
{
    // Every version handed out stays alive: a sender thread may still read
    // one while the settings change. A new one is kept only when they did.
    static std::mutex lock;
    static std::deque<Identity> versions;
    Identity now = DefaultFromConfig();
    std::lock_guard<std::mutex> hold(lock);
    if (versions.empty() || !SameFields(versions.back(), now))
        versions.push_back(now);
    return &versions.back();
}

const Identity* FindIdentity(const char* name)
{
    if (name == nullptr || CompareNoCase(name, "Default") != 0)
        return nullptr;
    return GetDefaultIdentity();
}

bool IsUserAddress(const char* address)
{
    if (address == nullptr || address[0] == '\0')
        return false;
    const Identity* identity = GetDefaultIdentity();
    if (identity->usenetAddress[0] != '\0' && CompareNoCase(identity->usenetAddress, address) == 0)
        return true;
    return IsEmailAccountAddress(address);
}

void LoadIdentities() {}
