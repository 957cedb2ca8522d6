#include "shell/ui/NGProp.h"

#include "interest/ui/CIgpHand.h"
#include "shell/ui/CNGPFiles.h"
#include "shell/ui/CNGPGenrl.h"
#include "shell/ui/CNGPSel.h"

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
