#pragma once
// "Adding files to duplicate databases...": the modeless window that follows
// a walk adding files to the duplicate databases. Every 100 ms it shows the
// file being indexed and the number of files so far; "Stop indexing" asks
// the walk to stop. It reads the walk's own copies (a path under the walk's
// lock, an atomic count), so the worker never waits for it.
#include <QDialog>
#include <memory>

class AddDupWalk;
class QLabel;
class QPushButton;
class QTimer;

class AddDupProg : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kTickMs = 100;

    AddDupProg(std::shared_ptr<AddDupWalk> walk, QWidget* parent = nullptr);

    // One refresh of the path and the count; the timer calls it.
    void Tick();
    void OnStop();

    QLabel* PathLabel() const { return m_path; }
    QLabel* CountLabel() const { return m_count; }
    QPushButton* StopButton() const { return m_stop; }

protected:
    // Closing the window asks the walk to stop, as the button does.
    void reject() override;

private:
    std::shared_ptr<AddDupWalk> m_walk;
    QLabel* m_path;
    QLabel* m_count;
    QPushButton* m_stop;
    QTimer* m_timer;
    int64_t m_shownCount = -1;
};
