#pragma once
// A scripted answer of the part-ordering dialog (CManSort), queued on the box
// script: what the user sees offered, moves and chooses there.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QListWidget>

#include <string>
#include <vector>

#include "ui/base/MessageBox.h"
#include "ui/decoding/CManSort.h"

namespace view_test {

struct ManSortChoice
{
    bool moveFirstDown = false;  // the user moves the first entry down
    bool ok = true;              // OK, else Cancel
    bool deleteAfter = false;    // "Delete original messages after combining"
};

// Queues the answer; the entries the dialog offered are added to *offered.
inline void QueueManSortAnswer(const ManSortChoice& choice, std::vector<std::string>* offered)
{
    QueueBoxAnswer([choice, offered](QDialog* dialog, const ShownBox&) {
        auto* sort = qobject_cast<CManSort*>(dialog);
        EXPECT_NE(sort, nullptr);
        if (sort == nullptr)
            return 2;
        for (int i = 0; i < sort->List()->count(); ++i)
            offered->push_back(sort->List()->item(i)->text().toStdString());
        if (choice.moveFirstDown) {
            sort->List()->setCurrentRow(0);
            sort->OnMoveDown();
        }
        if (!choice.ok)
            return 2;
        sort->DeleteBox()->setChecked(choice.deleteAfter);
        sort->accept();
        return 1;
    });
}

}  // namespace view_test
