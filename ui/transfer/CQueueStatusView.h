#pragma once
// The middle pane of the Download Queue window's bottom row: it hosts the
// totals (CQueueStatusDlg) at its left edge, centred vertically, and tells
// the window when it was resized (the splitter moved).
#include <QWidget>
#include <functional>

class CQueueStatusDlg;

class CQueueStatusView : public QWidget
{
    Q_OBJECT

public:
    explicit CQueueStatusView(QWidget* parent = nullptr);
    ~CQueueStatusView() override;

    CQueueStatusDlg* Dialog() const { return m_dialog; }
    // Called after every resize.
    void SetResizedCallback(std::function<void()> resized) { m_resized = std::move(resized); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceDialog();

    CQueueStatusDlg* m_dialog = nullptr;
    std::function<void()> m_resized;
};
