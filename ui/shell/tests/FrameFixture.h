#pragma once
// A fixture for tests that make the real main frame: temporary XDG and data
// folders (RegistryFixture), the program's run flags cleared before and
// after, and no question before stopping.
#include "core/FrameCommands.h"
#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "core/cfgclass.h"
#include "core/tests/RegistryFixture.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/frame/InternalCommands.h"

class FrameFixture : public RegistryFixture
{
protected:
    void SetUp() override
    {
        EnsureUiApplication();
        RegistryFixture::SetUp();
        g_UiReady = false;
        g_FastExit = false;
        g_ShutdownArmed = false;
        g_ShutdownConfirmed = false;
        g_Stopping = false;
        g_Terminating = false;
        ResetFrameCommandState();
        cfg.warnBeforeStop = 0;
        ASSERT_EQ(WriteRegString("Path", Path("").c_str()), 1);
    }
    void TearDown() override
    {
        g_UiReady = false;
        g_FastExit = false;
        g_Stopping = false;
        g_Terminating = false;
        RegistryFixture::TearDown();
    }
};
