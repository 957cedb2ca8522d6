#include "ui/shell/WaitBox.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
WaitBox* g_current = nullptr;
}  // namespace

WaitBox::WaitBox(const char* text, QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint)
{
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    m_text = new QLabel(QString::fromUtf8(text), this);
    m_text->setTextFormat(Qt::PlainText);
    layout->addWidget(m_text);
    m_outer = g_current;
    g_current = this;
    show();
    // The step that follows holds the window thread: paint the box now,
    // without running other events in the middle of the caller's work.
    repaint();
}

WaitBox::~WaitBox() { g_current = m_outer; }

QString WaitBox::Text() const { return m_text->text(); }

WaitBox* WaitBox::Current() { return g_current; }
