#pragma once
// The set-up the composer's window tests share: a temporary folder that is
// also the data folder, and the application the windows need.
#include "core/tests/TempFolderFixture.h"
#include "ui/base/tests/UiTestMain.h"

class ComposeWindowFixture : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        if (HasFatalFailure())
            return;
        EnsureUiApplication();
        UseDataFolder();
    }
};
