#pragma once
// The message pane. Not built yet: a plain widget with one grey line and the
// calls the main frame and the message list make. Each call only keeps what
// it was asked to show (the last text, its key and the shown record), so that
// the list's behaviour can be checked; nothing is drawn but the grey line.
#include <QWidget>
#include <cstdint>
#include <string>

class QLabel;

class CMsgRView : public QWidget
{
    Q_OBJECT
public:
    explicit CMsgRView(QWidget* parent = nullptr);
    ~CMsgRView() override;

    // A message text and its key (an empty text and no key clear the pane).
    void ShowMessage(const char* text, const void* key);
    // A plain status or error text.
    void ShowText(const char* text);
    // A stored message of the shown group, by its record, with the find text
    // to mark (may be null).
    void ShowStoredMessage(int32_t record, const char* findText);
    // A stored message's body as plain text (its stored form has problems).
    void ShowPlainBody(int32_t record, const char* text);
    // An information text about a record (its body is not stored); the key
    // is the record.
    void ShowRecordText(const char* text, int32_t record);
    // Empties the pane.
    void Clear();
    void ClearIfShowing(const void* record) { (void)record; }
    // True when either of the pane's message slots shows record.
    bool IsShowing(int32_t record) const { return m_record == record && record != -1; }
    bool IsBusy() const { return false; }
    void Print() {}
    void Find() {}
    void FindNext() {}

    // What the pane was last asked to show: the text ("" when cleared or for
    // a stored message) and the record it belongs to (-1 none).
    const std::string& LastText() const { return m_text; }
    int32_t LastRecord() const { return m_record; }
    int ShowCount() const { return m_shows; }

private:
    void Keep(const char* text, int32_t record);

    QLabel* m_line = nullptr;
    std::string m_text;
    int32_t m_record = -1;
    int m_shows = 0;
};
