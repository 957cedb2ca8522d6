#pragma once
// "Remailer": the property sheet that edits one remailer record in five
// pages (name, e-mail, Usenet, commands, substitutions). A page writes its
// controls into the record when it is left and at OK; a page reads the
// record each time it becomes active. The caller hands the sheet a copy and
// keeps or drops it by the sheet's result, so Cancel changes nothing.
#include <QDialog>
#include <QWidget>
#include <vector>

#include "compose/Remailer.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QTabWidget;

// One page of the sheet.
class RemailerPage : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Shows the record in the controls (the page became active).
    virtual void Load(const Remailer& record) = 0;
    // Writes the controls into the record (the page is left, or OK).
    virtual void Store(Remailer* record) = 0;

    QLineEdit* Edit(const char* id) const;
    QCheckBox* Box(const char* id) const;
    QRadioButton* Radio(const char* id) const;
};

class CRmName : public RemailerPage
{
    Q_OBJECT
public:
    explicit CRmName(QWidget* parent = nullptr);
    void Load(const Remailer& record) override;
    void Store(Remailer* record) override;

private:
    QLineEdit* m_name;
    QRadioButton* m_oneWay;
    QRadioButton* m_nym;
    QCheckBox* m_sendAccount;
    QLineEdit* m_account;
    QCheckBox* m_sendPassword;
    QLineEdit* m_password;
    QLineEdit* m_info;
    QLineEdit* m_webPage;
};

class CRmEmail : public RemailerPage
{
    Q_OBJECT
public:
    explicit CRmEmail(QWidget* parent = nullptr);
    void Load(const Remailer& record) override;
    void Store(Remailer* record) override;

private:
    QCheckBox* m_enabled;
    QLineEdit* m_address;
};

class CRmUsenet : public RemailerPage
{
    Q_OBJECT
public:
    explicit CRmUsenet(QWidget* parent = nullptr);
    void Load(const Remailer& record) override;
    void Store(Remailer* record) override;

private:
    void ShowStates();

    QCheckBox* m_enabled;
    QLineEdit* m_address;
    QCheckBox* m_noArchive;
    QRadioButton* m_byAddress;
    QRadioButton* m_byCommand;
};

class CRmCmds : public RemailerPage
{
    Q_OBJECT
public:
    explicit CRmCmds(QWidget* parent = nullptr);
    void Load(const Remailer& record) override;
    void Store(Remailer* record) override;

private:
    struct Command
    {
        const char* id;
        char (Remailer::*field)[Remailer::kTextSize];
        QLineEdit* edit;
    };
    std::vector<Command> m_commands;
};

class CRmSubs : public RemailerPage
{
    Q_OBJECT
public:
    explicit CRmSubs(QWidget* parent = nullptr);
    void Load(const Remailer&) override {}
    void Store(Remailer*) override {}
};

class CRmSheet : public QDialog
{
    Q_OBJECT
public:
    // record is edited in place; it must outlive the sheet.
    explicit CRmSheet(Remailer* record, QWidget* parent = nullptr);

    void accept() override;

    QTabWidget* Tabs() const { return m_tabs; }
    RemailerPage* Page(int index) const { return m_pages[static_cast<size_t>(index)]; }

private:
    void OnPageChanged(int index);

    Remailer* m_record;
    QTabWidget* m_tabs;
    std::vector<RemailerPage*> m_pages;
    int m_current = 0;
};
