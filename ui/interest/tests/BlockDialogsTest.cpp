// "Address to block:" and "Delete old blocked sender entries": what each
// typed text gives the caller.
#include <QLineEdit>
#include <climits>
#include <string>

#include "ui/base/MessageBox.h"
#include "ui/base/tests/UiTestMain.h"
#include "ui/interest/CAddBlock.h"
#include "ui/interest/CBlkOld.h"

namespace {

TEST(BlockDialogs, AnAddressToBlockIsReducedToAnAddressOrASite)
{
    EnsureUiApplication();
    // Longer than the result may be: the last case expects the first 149 of these 200 characters.
    const std::string longSite(200, 's');
    const struct
    {
        std::string typed;
        bool accepted;
        std::string result;
    } cases[] = {
        {"", true, ""},
        {"Joe Poster <joe@spam.example>", true, "joe@spam.example"},
        {"joe@spam.example", true, "joe@spam.example"},
        {"   spam.example", true, "spam.example"},
        {"   ", false, ""},
        {longSite, true, longSite.substr(0, 149)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ScopedBoxScript script;
        // The old content proves that the constructor empties the buffer before anything is typed.
        char text[kAddBlockTextSize] = "old";
        CAddBlock dialog(text, sizeof text);
        EXPECT_STREQ(text, "");
        dialog.AddressEdit()->setText(QString::fromStdString(c.typed));
        // Called without exec, so a refusal shows only in result(), which then is not Accepted,
        // and in the buffer, which stays empty.
        dialog.accept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(std::string(text), c.result);
        const auto shown = TakeShownBoxes();
        if (c.accepted) {
            EXPECT_TRUE(shown.isEmpty());
        } else {
            // Fatal on a wrong count, because the next lines index the first box.
            ASSERT_EQ(shown.size(), 1);
            EXPECT_EQ(shown[0].text, QStringLiteral("This is not a valid address"));
            EXPECT_EQ(shown[0].icon, MessageBoxIcon::Error);
        }
    }
}

TEST(BlockDialogs, TheAgeOfOldEntriesIsTheTypedNumber)
{
    EnsureUiApplication();
    // Leading digits count: "7 days" gives 7, "abc" and "-5" give 0, and a number above the int
    // range is held at INT_MAX. Cancel gives -1, which none of the typed texts does.
    const struct
    {
        const char* typed;  // null: Cancel
        int days;
    } cases[] = {
        {"30", 30},    {"45", 45}, {"0", 0}, {"abc", 0}, {"7 days", 7}, {"-5", 0}, {"99999999999999", INT_MAX},
        {nullptr, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed != nullptr ? c.typed : "Cancel");
        ScopedBoxScript script;
        // Queued before the question is asked, because AskBlockedSenderAge returns only after its
        // dialog has been answered.
        QueueBoxAnswer([&](QDialog* dialog, const ShownBox&) {
            auto* old = qobject_cast<CBlkOld*>(dialog);
            EXPECT_NE(old, nullptr);
            // A dialog of another class is rejected here too, so the lines below can use the
            // pointer.
            if (old == nullptr || c.typed == nullptr)
                return static_cast<int>(QDialog::Rejected);
            // Each new dialog suggests 30 again; an age typed in the preceding case is not kept.
            EXPECT_EQ(old->DaysEdit()->text(), QStringLiteral("30"));
            old->DaysEdit()->setText(QString::fromLatin1(c.typed));
            return static_cast<int>(QDialog::Accepted);
        });
        EXPECT_EQ(AskBlockedSenderAge(nullptr), c.days);
    }
}

}  // namespace
