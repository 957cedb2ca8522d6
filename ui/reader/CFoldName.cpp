/*
 * Asks for the name of a new file folder, the directory for its saved files and two protection
 * choices. The constructor builds the fields and wires the buttons, and OnBrowse can fill the
 * directory field from a folder picker. Values then turns the widgets' state into plain UTF-8
 * values cut to byte limits. It also passes a directory that was entered to CreatePath, so it is
 * more than a read of the fields.
 */
#include "ui/reader/CFoldName.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/Paths.h"
#include "core/Protection.h"
#include "core/SystemIntegration.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "ui/interest/ProtectionBoxes.h"

namespace {

// Used twice: as the field's limit, which Qt counts in UTF-16 units, and as the byte limit in
// Values. Text that fits the field can therefore still be cut: 219 two-byte letters make 438
// bytes, of which Values keeps 218.
constexpr int kNameChars = 219;
constexpr int kFolderChars = 399;

// text as UTF-8 of at most limit bytes, cut at the start of a character.
std::string Utf8Cut(const QString& text, size_t limit)
{
    std::string bytes = text.toStdString();
    if (bytes.size() <= limit)
        return bytes;
    // bytes[end] is the first byte dropped. While it is a continuation byte (10xxxxxx) the cut
    // would split a character, so end moves back to that character's lead byte, which is dropped
    // too. With limit 219 and a two-byte character at 218 and 219, end becomes 218.
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;
    bytes.resize(end);
    return bytes;
}

}  // namespace

bool FolderProtectionBoxesShown() { return IsProtectionOn() && IsPrivilegedMode(); }

CFoldName::CFoldName(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CFoldName"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Name for the new file folder:"), this));
    m_name = new QLineEdit(this);
    m_name->setMaxLength(kNameChars);
    layout->addWidget(m_name);
    layout->addWidget(new QLabel(QStringLiteral("Directory where saved files are stored"), this));
    auto* row = new QHBoxLayout;
    m_folder = new QLineEdit(this);
    m_folder->setMaxLength(kFolderChars);
    m_browse = new QPushButton(QStringLiteral("Browse"), this);
    row->addWidget(m_folder, 1);
    row->addWidget(m_browse);
    layout->addLayout(row);
    m_password = new QCheckBox(QStringLiteral("Password protected"), this);
    m_encrypt = new QCheckBox(QStringLiteral("Encrypt attachments"), this);
    layout->addWidget(m_password);
    layout->addWidget(m_encrypt);
    const bool shown = FolderProtectionBoxesShown();
    m_password->setVisible(shown);
    m_encrypt->setVisible(shown);
    ConnectProtectionBoxes(m_password, m_encrypt);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_browse, &QPushButton::clicked, this, &CFoldName::OnBrowse);
}

void CFoldName::OnBrowse()
{
    char folder[kPathSize] = {};
    const std::string current = m_folder->text().toStdString();
    // A zero result leaves the typed directory as it was.
    if (BrowseForFolder("Save directory for attached files", folder, sizeof folder, current.c_str()) != 0)
        m_folder->setText(QString::fromUtf8(folder));
}

FolderNameValues CFoldName::Values() const
{
    FolderNameValues values;
    values.name = Utf8Cut(m_name->text(), kNameChars);
    std::string folder = Utf8Cut(m_folder->text(), kFolderChars);
    // An empty directory stays empty and skips the path calls.
    if (!folder.empty()) {
        char path[kPathSize];
        CopyString(path, folder.c_str(), sizeof path);
        AddBackslash(path, sizeof path);
        CreatePath(path, true);
        folder = path;
    }
    values.folder = folder;
    // Evaluated again here, so a box that does not apply yields false whatever its check state.
    const bool shown = FolderProtectionBoxesShown();
    values.passwordProtected = shown && m_password->isChecked();
    values.encryptAttachments = shown && m_encrypt->isChecked();
    return values;
}
