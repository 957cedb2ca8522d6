#pragma once
// The reading window's header pane: newsgroup, subject, sender and date of
// the shown message, labels in blue and values in black, as plain text.
#include <QWidget>
#include <cstdint>
#include <string>

class ReadingWindowOwner;

class CMsgHdWnd : public QWidget
{
    Q_OBJECT
public:
    CMsgHdWnd(QWidget* owner, int top, int height, int mode);

    // Reads the record's texts under owner's base lock ("MSGHDWND1"); a
    // record that cannot be read leaves the old texts.
    void SetMessage(ReadingWindowOwner* owner, int32_t record);

    const std::string& NewsgroupName() const { return m_newsgroup; }
    const std::string& Subject() const { return m_subject; }
    const std::string& Sender() const { return m_sender; }
    const std::string& DateText() const { return m_date; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_mode;
    std::string m_newsgroup;
    std::string m_subject;
    std::string m_sender;
    std::string m_date;
};
