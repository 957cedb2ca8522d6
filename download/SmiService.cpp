// The search-item seam and its defaults: until the search client installs its
// services, every ask for an item of the search service fails. The items of
// stored .nzb messages are built in SmiItems.cpp.
#include <atomic>
#include <cstdio>

#include "download/DownloadResult.h"
#include "download/Smi.h"

namespace {

constexpr const char* kNoSearchClient = "Search server is not available";

SmiService g_defaultService;
std::atomic<SmiService*> g_service{nullptr};

smiclass* NoItem(char* errorText, int errorSize, int* status)
{
    if (errorText != nullptr && errorSize > 0)
        std::snprintf(errorText, static_cast<size_t>(errorSize), "%s", kNoSearchClient);
    if (status != nullptr)
        *status = kDlSearchFailed;
    return nullptr;
}

}  // namespace

smiclass* SmiService::SetupMessage(int, const char*, const char*, bool, char* errorText, int errorSize, int* status)
{
    return NoItem(errorText, errorSize, status);
}

void InstallSmiService(SmiService* service) { g_service.store(service, std::memory_order_release); }

SmiService& GetSmiService()
{
    SmiService* service = g_service.load(std::memory_order_acquire);
    return service != nullptr ? *service : g_defaultService;
}

smiclass* SetupMessage(int searchId, const char* searchKey, const char* source, bool newsgroupSearch, char* errorText,
                       int errorSize, int* status)
{
    return GetSmiService().SetupMessage(searchId, searchKey, source, newsgroupSearch, errorText, errorSize, status);
}

smiclass* SetupNzbMessage(IgBase* group, int32_t record, char* errorText, int errorSize, int* status)
{
    return GetSmiService().SetupNzbMessage(group, record, errorText, errorSize, status);
}

void DeleteSmi(IgBase* group, int32_t record) { GetSmiService().DeleteSmi(group, record); }
