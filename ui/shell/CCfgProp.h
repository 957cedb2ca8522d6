#pragma once
// The settings sheet: one tab a settings page, OK, Cancel and Help. There is
// no commit of the whole sheet. A page stores a box that acts at once when it
// is clicked, and its other controls when it is left: for another tab, or on
// OK for the page shown. A page that refuses to be left keeps its tab shown
// and the sheet open. Cancel leaves no page: it drops only what was typed on
// the page shown, and everything stored before stays.
//
// A page is any widget; the sheet calls its public members when they exist:
// bool OnKillActive() (false keeps it), void Leave() or void Store() when it
// is left, void OnSetActive() each time it is shown, and its kHelpTopic for
// Help. A page is made when its tab is first shown; a page never shown runs
// nothing.
//
// When the sheet goes away, after OK and Cancel alike, it gives the split
// size it carries back to its setting and marks the settings changed, so the
// Configure command always saves.
#include <QDialog>
#include <QString>
#include <concepts>
#include <cstdint>
#include <functional>
#include <vector>

class QPushButton;
class QStackedWidget;
class QTabBar;

class CCfgProp : public QDialog
{
    Q_OBJECT
public:
    // The sheet opens on page firstPage.
    CCfgProp(const QString& caption, QWidget* parent, int firstPage);
    ~CCfgProp() override;

    int PageCount() const { return static_cast<int>(m_pages.size()); }
    QString PageTitle(int index) const { return m_pages[static_cast<size_t>(index)].title; }
    // The page's widget once its tab has been shown, else null.
    QWidget* Page(int index) const { return m_pages[static_cast<size_t>(index)].widget; }
    // The first page of that class that has been made, else null.
    template <class P>
    P* FindPage() const
    {
        for (const Entry& entry : m_pages)
            if (auto* page = qobject_cast<P*>(entry.widget))
                return page;
        return nullptr;
    }
    int CurrentPage() const { return m_current; }
    // Shows page index, leaving the page shown first; false when it refused.
    bool ShowPage(int index);

    // The split size of postings ("Usenet" page), in bytes.
    int32_t& SplitSize() { return m_splitSize; }

    QTabBar* Tabs() const { return m_tabs; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    QPushButton* HelpButton() const { return m_help; }

    // OK: the page shown is left first; a refusal keeps the sheet open.
    void accept() override;

private:
    struct Entry
    {
        QString title;
        std::function<QWidget*()> make;
        QWidget* widget = nullptr;
        std::function<bool()> leave;
        std::function<void()> enter;
        int helpTopic = 0;
    };

    // One line a page, in tab order.
    template <class P>
    void AddPage(const char* title)
    {
        Entry entry;
        entry.title = QString::fromLatin1(title);
        entry.make = [this, index = m_pages.size()]() -> QWidget* {
            auto* page = new P(nullptr);
            Entry& made = m_pages[index];
            if constexpr (requires {
                              {
                                  page->OnKillActive()
                                  } -> std::same_as<bool>;
                          })
                made.leave = [page] { return page->OnKillActive(); };
            else if constexpr (requires { page->Leave(); })
                made.leave = [page] {
                    page->Leave();
                    return true;
                };
            else if constexpr (requires { page->Store(); })
                made.leave = [page] {
                    page->Store();
                    return true;
                };
            if constexpr (requires { page->OnSetActive(); })
                made.enter = [page] { page->OnSetActive(); };
            if constexpr (requires { P::kHelpTopic; })
                made.helpTopic = P::kHelpTopic;
            return page;
        };
        m_pages.push_back(std::move(entry));
    }

    void OnTabChanged(int index);
    // Makes page index when it is new, shows it and runs its entry.
    void Activate(int index);
    bool LeaveCurrent();

    std::vector<Entry> m_pages;
    QTabBar* m_tabs;
    QStackedWidget* m_stack;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QPushButton* m_help;
    int m_current = -1;
    int32_t m_splitSize;
};

// What the Configure command learnt from running the sheet.
struct SettingsSheetResult
{
    bool saved = false;          // "Vantle.cfg" was written
    bool serverChanged = false;  // the current server is another one, or its address changed
};

// The sheet's part of the Configure command: runs the sheet modally over
// parent ("Vantle Configuration", first page), then saves the settings when
// they changed (always, after the sheet), and compares the current news server
// (record and address, letter case ignored) with the one before.
SettingsSheetResult RunSettingsSheet(QWidget* parent);
