#pragma once
// The identity sheet that other dialogs open to manage identities: one page,
// the "Identity" page. The identities and a changed configuration are saved
// when it closes.
#include <QDialog>

class CCfgId;
class QTabWidget;

class CIdProp : public QDialog
{
    Q_OBJECT
public:
    explicit CIdProp(const QString& caption, QWidget* parent = nullptr);

    // Runs the sheet modally with the caller's caption, then saves.
    static void Open(QWidget* parent, const QString& caption);

    CCfgId* Page() const { return m_page; }

private:
    QTabWidget* m_tabs = nullptr;
    CCfgId* m_page = nullptr;
};
