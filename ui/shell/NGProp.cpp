/*
 * Builds the four pages of a newsgroup's property sheet and adds them in a fixed order, calling
 * Start only after the last one is in.
 */
#include "ui/shell/NGProp.h"

#include "ui/interest/CIgpHand.h"
#include "ui/shell/CNGPFiles.h"
#include "ui/shell/CNGPGenrl.h"
#include "ui/shell/CNGPSel.h"

NGProp::NGProp(const QString& title, igclass* group, QWidget* parent) : GroupSheet(title, group, parent)
{
    m_general = new CNGPGenrl(this);
    m_filters = new CNGPSel(this);
    m_files = new CNGPFiles(this);
    m_handheld = new CIgpHand(this);
    AddPage(m_general);
    AddPage(m_filters);
    AddPage(m_files);
    AddPage(m_handheld);
    Start();
}
