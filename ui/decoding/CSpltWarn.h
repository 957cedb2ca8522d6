#pragma once
// "Cannot launch <name>": a split-file section (".001") cannot be opened by
// itself. Run it with RunModalDialog(&dialog, kSpltWarnClose). "Launch
// external program" ends with kSpltWarnLaunch: the caller then goes on through
// the attachment opener, which still refuses programs.
#include <QDialog>

class QLabel;
class QPushButton;

inline constexpr int kSpltWarnClose = 1;
inline constexpr int kSpltWarnEscape = 2;
inline constexpr int kSpltWarnLaunch = -1;

class CSpltWarn : public QDialog
{
    Q_OBJECT
public:
    // path: the section's path; its name (after the last '/' or '\\') goes in the caption.
    explicit CSpltWarn(const char* path, QWidget* parent = nullptr);

    QPushButton* CloseButton() const { return m_close; }
    QPushButton* LaunchButton() const { return m_launch; }
    void reject() override;

private:
    QPushButton* m_close = nullptr;
    QPushButton* m_launch = nullptr;
};

// The split-file notice of the attachment opener: shows CSpltWarn and answers
// true for "Launch external program".
bool ConfirmSplitFileLaunch(QWidget* parent, const char* path);
