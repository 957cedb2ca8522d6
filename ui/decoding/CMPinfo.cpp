/*
 * Shows which parts of a file are stored and which are missing, one row per part, under a text
 * from the caller. The rows are filled in the constructor, so the array is not needed afterwards.
 */
#include "ui/decoding/CMPinfo.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/base/MessageBox.h"
#include "ui/decoding/DialogRows.h"

CMPinfo::CMPinfo(int partCount, const int* partFiles, const char* text, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Parts list for a file Vantle is trying to reconstruct"));
    auto* layout = new QVBoxLayout(this);
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setPlainText(DisplayString(text));
    m_text->setMaximumHeight(80);
    layout->addWidget(m_text);
    m_list = new QTreeWidget(this);
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({QStringLiteral("Part"), QStringLiteral("Status")});
    for (int part = 1; part <= partCount; ++part) {
        // Parts count from 1 but the array from 0, so it must hold partCount elements: {12, 0}
        // gives "Stored as 12.tmp" for part 1 and "--- missing ---" for part 2. A null array shows
        // every part as missing.
        const int file = partFiles ? partFiles[part - 1] : 0;
        auto* row = new QTreeWidgetItem(m_list);
        row->setText(0, QString::number(part));
        row->setText(1, file > 0 ? QStringLiteral("Stored as %1.tmp").arg(file) : QStringLiteral("--- missing ---"));
    }
    layout->addWidget(m_list, 1);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    AddButtonRow(layout, {ok}, ok);
    connect(ok, &QPushButton::clicked, this, [this]() { done(1); });
    resize(480, 360);
    // A sixth of the list's inner width, or 60 when that is 40 or less: 480 gives 80, 240 gives
    // 60.
    m_list->setColumnWidth(0, m_list->viewport()->width() / 6 > 40 ? m_list->viewport()->width() / 6 : 60);
}
