#pragma once
// The shape of the "please wait" boxes (CSetDef, CSubUpd, CSetCat): made
// before a long step on the window thread, painted at once, closed when the
// object goes. They have no buttons and take no input.
#include <QDialog>

class QLabel;

class WaitBox : public QDialog
{
    Q_OBJECT
public:
    WaitBox(const char* text, QWidget* parent);
    ~WaitBox() override;
    QString Text() const;
    // The box that is open, or null (tests look at it during the step).
    static WaitBox* Current();

protected:
    void reject() override {}

private:
    QLabel* m_text = nullptr;
    WaitBox* m_outer = nullptr;
};
