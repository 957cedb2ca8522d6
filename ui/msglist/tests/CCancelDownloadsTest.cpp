// The cancelling notice: shown modeless with its caption and line while the
// list cancels, gone after.
#include <gtest/gtest.h>

#include <QLabel>

#include "ui/base/tests/UiTestMain.h"
#include "ui/msglist/CCancelDownloads.h"

TEST(CCancelDownloads, ShownWhileCancellingAndGoneAfter)
{
    EnsureUiApplication();
    CancelDownloadsNotice notice(nullptr);
    EXPECT_EQ(notice.GetDialog(), nullptr);
    notice.Show();
    CCancelDownloads* dialog = notice.GetDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), "Vantle cancel");
    const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front()->text(), "Cancelling downloads...");
    notice.Pump();
    notice.Close();
    EXPECT_EQ(notice.GetDialog(), nullptr);
}
