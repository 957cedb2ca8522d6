#pragma once
// The shape the newsgroup set-up questions share: a caption, an explanatory
// text (plain text), and a row of buttons each of which ends the dialog with
// its own result. Run them through RunModalDialog (ui/base/MessageBox.h).
#include <QDialog>
#include <QString>
#include <vector>

class QLabel;
class QPushButton;

class SetupPrompt : public QDialog
{
    Q_OBJECT
public:
    struct Button
    {
        const char* text;
        int result;
    };
    // The button whose result is defaultResult is the one Enter presses;
    // Escape and the close box end the dialog with escapeResult.
    SetupPrompt(const char* caption, const char* text, const std::vector<Button>& buttons, int defaultResult,
                int escapeResult, QWidget* parent);

    QString Text() const;
    // The button with the given text (null when none).
    QPushButton* FindButton(const QString& text) const;
    void reject() override;

private:
    QLabel* m_text = nullptr;
    std::vector<QPushButton*> m_buttons;
    int m_escapeResult;
};
