/*
 * Records the last request made to the message pane and draws only a fixed grey line. The show
 * calls and Clear all go through Keep, which replaces text and record together and counts the
 * call, so the two getters describe the same request.
 */
#include "reader/ui/CMsgRView.h"

#include <QLabel>
#include <QVBoxLayout>

CMsgRView::CMsgRView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CMsgRView"));
    auto* layout = new QVBoxLayout(this);
    m_line = new QLabel(QStringLiteral("The message pane is not built yet."), this);
    m_line->setTextFormat(Qt::PlainText);
    QPalette palette = m_line->palette();
    palette.setColor(QPalette::WindowText, Qt::gray);
    m_line->setPalette(palette);
    layout->addWidget(m_line, 0, Qt::AlignTop | Qt::AlignLeft);
}

CMsgRView::~CMsgRView() = default;

void CMsgRView::Keep(const char* text, int32_t record)
{
    m_text = text != nullptr ? text : "";
    m_record = record;
    ++m_shows;
}

void CMsgRView::ShowMessage(const char* text, const void* key)
{
    // The key is a record number carried in a pointer: 0x1234 gives record 4660, and null gives
    // -1, no record.
    Keep(text, key != nullptr ? static_cast<int32_t>(reinterpret_cast<intptr_t>(key)) : -1);
}

void CMsgRView::ShowText(const char* text) { Keep(text, -1); }

void CMsgRView::ShowStoredMessage(int32_t record, const char* findText)
{
    (void)findText;
    Keep("", record);
}

void CMsgRView::ShowPlainBody(int32_t record, const char* text)
{
    (void)record;
    Keep(text, -1);
}

void CMsgRView::ShowRecordText(const char* text, int32_t record) { Keep(text, record); }

void CMsgRView::Clear() { Keep("", -1); }
