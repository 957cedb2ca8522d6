#pragma once
// "Global filter", a page of the settings sheet: the one exclusion filter
// applied to every message scanned in every newsgroup before the interest
// groups' own filters. It is a word expression or a regular expression and
// searches the header alone or the header and the body.
//
// Choosing the kind stores it at once and drops the compiled filter; the
// text and the header-or-body choice are stored when the page is left, and
// the text is compiled then. Screening picks up the new filter at once. A
// text that does not compile keeps the user on the page with its error; left
// once more unchanged, it stays stored without a compiled filter.
#include <QWidget>

class QPlainTextEdit;
class QPushButton;
class QRadioButton;

class CGExclude : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHelpTopic = 110;

    explicit CGExclude(QWidget* parent = nullptr);

    // Leaving the page: false keeps it shown.
    bool OnKillActive();

    QRadioButton* HeaderOnlyButton() const { return m_headerOnly; }
    QRadioButton* HeaderAndBodyButton() const { return m_headerAndBody; }
    QRadioButton* WordSearchButton() const { return m_words; }
    QRadioButton* RegexButton() const { return m_regex; }
    QPlainTextEdit* FilterEdit() const { return m_filter; }
    QPushButton* SearchHelpButton() const { return m_searchHelp; }

private:
    void OnKind(bool regex);

    QRadioButton* m_headerOnly;     // 1431
    QRadioButton* m_headerAndBody;  // 1430
    QRadioButton* m_words;          // 2571
    QRadioButton* m_regex;          // 2572
    QPlainTextEdit* m_filter;       // 1017
    QPushButton* m_searchHelp;      // 2573
    bool m_mustCompile = false;
};
