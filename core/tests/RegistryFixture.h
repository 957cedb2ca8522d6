#pragma once
// A temporary HOME with its own XDG configuration, machine configuration and
// data folders, a data folder and a fixed clock. Shared by the registry, start-up log, open-file,
// password and system-integration tests.
#include <string>

#include "TempFolderFixture.h"
#include "core/Dates.h"

class RegistryFixture : public TempFolderFixture
{
protected:
    // 5 January 2009, 14:03:11 UTC.
    static double FixedNow() { return DateTimeToSeconds(2009, 1, 5, 14, 3, 11); }
    // Unix seconds of FixedNow.
    static constexpr long long kFixedUnixSeconds = 1231164191;

    void SetUp() override
    {
        TempFolderFixture::SetUp();
        if (HasFatalFailure())
            return;
        std::filesystem::create_directories(Path("data"));
        UseDataFolder("data");
        SetUtcClockSource(&FixedNow);
    }

    void TearDown() override
    {
        SetUtcClockSource(nullptr);
        TempFolderFixture::TearDown();
    }

    std::string UserRegistry() const { return Path("home/.config/Tolvane/Vantle/registry"); }
    std::string MachineRegistry() const { return Path("machine/Tolvane/Vantle/registry"); }
};
