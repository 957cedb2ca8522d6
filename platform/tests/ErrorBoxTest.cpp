/*
 * Checks that a box goes to the installed handler, and to the default one again once null has been
 * installed.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/ErrorBox.h"

namespace {

struct RecordingBox : ErrorBoxHandler
{
    std::string title, text;
    void ShowError(const char* t, const char* x) override
    {
        title = t;
        text = x;
    }
};

}  // namespace

TEST(ErrorBox, InstalledHandlerReceivesTheBoxAndNullRestoresTheDefault)
{
    RecordingBox box;
    InstallErrorBoxHandler(&box);
    ShowErrorBox("Error", "disk on fire");
    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.text, "disk on fire");
    // The handler is a local of this test, so its pointer must not stay installed after the test
    // returns.
    InstallErrorBoxHandler(nullptr);
    EXPECT_NE(GetErrorBoxHandler(), &box);

    // The default writes the title and text on stderr.
    testing::internal::CaptureStderr();
    ShowErrorBox("Error", "no handler");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: no handler\n");
}
