#pragma once
// The shell's small windows: the About sheet, the support notice, the folders
// notice, the progress meter the message list shows around long loops, and
// the shared tool-tip control.
#include <QDialog>
#include <QWidget>

class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;

// "Information about Vantle" (the caller gives the title): a tabbed sheet;
// Help opens help topic 4.
class CAbout : public QDialog
{
    Q_OBJECT

public:
    explicit CAbout(const QString& title, QWidget* parent = nullptr);
    QTabWidget* Pages() const { return m_pages; }
    void OnHelp();

private:
    QTabWidget* m_pages = nullptr;
};

// "Support for Vantle": where to turn with questions. No mailbox or web page
// exists, so it points to the help pages and the event log.
class CDlgSuprt : public QDialog
{
    Q_OBJECT

public:
    explicit CDlgSuprt(QWidget* parent = nullptr);
};

// "Vantle installation and data folders": both folders in read-only boxes.
class CShowFolders : public QDialog
{
    Q_OBJECT

public:
    explicit CShowFolders(QWidget* parent = nullptr);
    QString ProgramFolderText() const;
    QString DataFolderText() const;

private:
    QLineEdit* m_program = nullptr;  // 1017
    QLineEdit* m_data = nullptr;     // 1024
};

// A modeless progress meter with Cancel, for long loops on the window thread.
// The owner creates it, shows it, feeds it and destroys it; Cancel only sets
// the flag, which the owner reads at its next IsCancelled.
class CStartMeter : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kTextMax = 99;

    explicit CStartMeter(QWidget* parent = nullptr);
    void SetRange(int total) { m_total = total; }
    // At most 99 characters; shown in the text box.
    void SetText(const char* text);
    // The bar shows count × 100 / total, at most 100; 0 when total <= 0.
    void SetPos(int count);
    // Pumps waiting messages, then answers the cancelled flag.
    bool IsCancelled();
    int BarPosition() const;
    QString Text() const;
    QPushButton* CancelButton() const { return m_cancel; }
    // The Cancel button: the flag, the button disabled, messages pumped.
    void OnCancel();

protected:
    void reject() override;

private:
    char m_text[kTextMax + 1] = {};
    int m_total = 0;
    int m_current = 0;
    bool m_cancelled = false;
    QLineEdit* m_textBox = nullptr;  // 1017
    QProgressBar* m_bar = nullptr;   // 2159
    QPushButton* m_cancel = nullptr;
};

// The tool-tip control of the Gleanor dashboard and the row list: a widget's
// own tool tip with the toolkit's standard handling; a member keeps the tip
// texts of rectangles of its owner.
class CVTToolTip : public QObject
{
    Q_OBJECT

public:
    explicit CVTToolTip(QWidget* owner);
    // The tip shown over rect of the owner.
    void AddTool(const QRect& rect, const QString& text);
    void Clear();
    // The text of the tool at pos, empty when none.
    QString TextAt(const QPoint& pos) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_owner;
    QList<QPair<QRect, QString>> m_tools;
};
