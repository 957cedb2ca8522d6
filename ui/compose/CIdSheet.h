#pragma once
// The identity sheet: the pages "General", "Usenet" and "Attribution" over
// EditedIdentity. Each page writes its fields into the edited copy when it is
// left or the sheet is confirmed, and a changed copy is published into the
// identity list at once; a page whose checks fail stays. The sheet saves the
// identities when it goes.
#include <QDialog>
#include <QWidget>
#include <string>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
struct Identity;

// Every page's shape: Leave writes the fields and gives false to stay.
class CIdPage : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual bool Leave() = 0;

protected:
    // Publishes the edited copy into the list and keeps its listed id.
    static void Publish();
};

class CIdGeneral : public CIdPage
{
    Q_OBJECT
public:
    static constexpr int kHelpTopic = 191;
    explicit CIdGeneral(QWidget* parent = nullptr);
    bool Leave() override;

    QLineEdit* NameBox() const { return m_name; }
    QComboBox* SignatureBox() const { return m_signature; }
    QPushButton* SignaturesButton() const { return m_signatures; }

private:
    void FillSignatures();

    QLineEdit* m_name = nullptr;
    QComboBox* m_signature = nullptr;
    QPushButton* m_signatures = nullptr;
};

class CIdUsenet : public CIdPage
{
    Q_OBJECT
public:
    static constexpr int kHelpTopic = 201;
    explicit CIdUsenet(QWidget* parent = nullptr);
    bool Leave() override;

    QLineEdit* NameBox() const { return m_name; }
    QLineEdit* OrganizationBox() const { return m_organization; }
    QLineEdit* AddressBox() const { return m_address; }
    QLineEdit* ReplyToBox() const { return m_replyTo; }

private:
    QLineEdit* m_name = nullptr;
    QLineEdit* m_organization = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_replyTo = nullptr;
};

class CIdAttribution : public CIdPage
{
    Q_OBJECT
public:
    static constexpr int kHelpTopic = 198;
    static constexpr int kOperatorsTopic = 199;
    explicit CIdAttribution(QWidget* parent = nullptr);
    bool Leave() override;

    QPlainTextEdit* TemplateBox() const { return m_template; }

private:
    QPlainTextEdit* m_template = nullptr;
};

class CIdSheet : public QDialog
{
    Q_OBJECT
public:
    explicit CIdSheet(QWidget* parent = nullptr);
    ~CIdSheet() override;

    QTabWidget* Tabs() const { return m_tabs; }
    CIdGeneral* General() const { return m_general; }
    CIdUsenet* Usenet() const { return m_usenet; }
    CIdAttribution* Attribution() const { return m_attribution; }

    void accept() override;

private:
    void OnPageChanged(int index);

    QTabWidget* m_tabs = nullptr;
    CIdGeneral* m_general = nullptr;
    CIdUsenet* m_usenet = nullptr;
    CIdAttribution* m_attribution = nullptr;
    int m_current = 0;
    bool m_switchingBack = false;
};

// The address shown as an example in the address messages.
inline constexpr const char* kExampleAddress = "yourname@example.com";
