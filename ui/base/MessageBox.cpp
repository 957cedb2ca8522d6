#include "ui/base/MessageBox.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QStringDecoder>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

namespace {

struct BoxScript
{
    bool active = false;
    std::deque<BoxAnswer> answers;
    QList<ShownBox> shown;
};

// Touched on the window thread only; the mutex keeps a test thread that queues
// answers honest all the same.
std::mutex g_scriptGuard;
BoxScript g_script;

QString ButtonText(MessageBoxResult result)
{
    switch (result) {
    case MessageBoxResult::Ok: return QStringLiteral("OK");
    case MessageBoxResult::Cancel: return QStringLiteral("Cancel");
    case MessageBoxResult::Yes: return QStringLiteral("Yes");
    case MessageBoxResult::No: return QStringLiteral("No");
    case MessageBoxResult::Retry: return QStringLiteral("Retry");
    }
    return QString();
}

QList<MessageBoxResult> ButtonsOf(MessageBoxButtons buttons)
{
    switch (buttons) {
    case MessageBoxButtons::Ok: return {MessageBoxResult::Ok};
    case MessageBoxButtons::OkCancel: return {MessageBoxResult::Ok, MessageBoxResult::Cancel};
    case MessageBoxButtons::YesNo: return {MessageBoxResult::Yes, MessageBoxResult::No};
    case MessageBoxButtons::YesNoCancel: return {MessageBoxResult::Yes, MessageBoxResult::No, MessageBoxResult::Cancel};
    case MessageBoxButtons::RetryCancel: return {MessageBoxResult::Retry, MessageBoxResult::Cancel};
    }
    return {MessageBoxResult::Ok};
}

// What Escape or the close button answers.
MessageBoxResult EscapeResult(MessageBoxButtons buttons)
{
    switch (buttons) {
    case MessageBoxButtons::Ok: return MessageBoxResult::Ok;
    case MessageBoxButtons::YesNo: return MessageBoxResult::No;
    default: return MessageBoxResult::Cancel;
    }
}

QMessageBox::Icon QtIcon(MessageBoxIcon icon)
{
    switch (icon) {
    case MessageBoxIcon::None: return QMessageBox::NoIcon;
    case MessageBoxIcon::Information: return QMessageBox::Information;
    case MessageBoxIcon::Warning: return QMessageBox::Warning;
    case MessageBoxIcon::Error: return QMessageBox::Critical;
    case MessageBoxIcon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

QString OneLine(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('\r'), QString());
    out.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return out;
}

void LogLine(const QString& line)
{
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// Under a script: the next answer (or defaultAnswer), with the record kept.
// False when no script runs.
bool ScriptedAnswer(ShownBox& shown, QDialog* dialog, int defaultAnswer)
{
    BoxAnswer next;
    bool have = false;
    {
        std::lock_guard<std::mutex> hold(g_scriptGuard);
        if (!g_script.active)
            return false;
        if (!g_script.answers.empty()) {
            next = std::move(g_script.answers.front());
            g_script.answers.pop_front();
            have = true;
        }
    }
    shown.answer = !have ? defaultAnswer : next.handler ? next.handler(dialog, shown) : next.answer;
    std::lock_guard<std::mutex> hold(g_scriptGuard);
    g_script.shown.append(shown);
    return true;
}

QWidget* OwnerOr(QWidget* parent)
{
    if (parent)
        return parent;
    return QApplication::activeWindow();
}

QString DialogLabel(QDialog* dialog)
{
    QString name = QString::fromLatin1(dialog->metaObject()->className());
    if (name == QLatin1String("QDialog") && !dialog->windowTitle().isEmpty())
        return dialog->windowTitle();
    return name;
}

// The list of VANTLE_BOX_ANSWERS and the next entry to take.
std::vector<QString> g_boxAnswers;
size_t g_nextBoxAnswer = 0;

int AnswerFromList(QDialog* dialog, const ShownBox& shown)
{
    const QString wanted = g_nextBoxAnswer < g_boxAnswers.size() ? g_boxAnswers[g_nextBoxAnswer] : QString();
    if (++g_nextBoxAnswer >= g_boxAnswers.size())
        EndBoxScript();  // the rest is logged and answered by the box log
    if (dialog) {
        bool number = false;
        int result = wanted.toInt(&number);
        if (!number)
            result = 0;
        LogLine(QStringLiteral("dialog: %1 -> %2").arg(OneLine(shown.caption)).arg(result));
        return result;
    }
    int index = static_cast<int>(shown.buttons.indexOf(wanted));
    if (index < 0)
        index = 0;
    LogLine(QStringLiteral("box: %1 | %2 -> %3")
                .arg(OneLine(shown.caption), OneLine(shown.text), shown.buttons.value(index)));
    // A box of the standard buttons answers with the button's result, whose
    // values follow the order OK, Cancel, Yes, No, Retry; a box of its own
    // buttons answers with the index.
    static const QStringList kStandard = {"OK", "Cancel", "Yes", "No", "Retry"};
    bool standard = !shown.buttons.isEmpty();
    for (const QString& button : shown.buttons)
        standard = standard && kStandard.contains(button);
    return standard ? static_cast<int>(kStandard.indexOf(shown.buttons.value(index))) : index;
}

}  // namespace

void InstallBoxAnswers()
{
    const char* list = std::getenv(kBoxAnswersVariable);
    if (!IsBoxLogOn() || !list || !*list)
        return;
    g_boxAnswers.clear();
    g_nextBoxAnswer = 0;
    for (const QString& name : QString::fromUtf8(list).split(','))
        g_boxAnswers.push_back(name.trimmed());
    BeginBoxScript();
    for (size_t i = 0; i < g_boxAnswers.size(); ++i)
        QueueBoxAnswer(AnswerFromList);
}

QString DisplayString(const char* text)
{
    if (!text || !*text)
        return QString();
    QByteArray bytes(text);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(bytes);
    if (!utf8.hasError())
        return decoded;
    QStringDecoder cp1252("windows-1252");
    if (cp1252.isValid())
        return cp1252.decode(bytes);
    return QString::fromLatin1(bytes);
}

MessageBoxResult DefaultBoxResult(MessageBoxButtons buttons) { return ButtonsOf(buttons).front(); }

bool IsBoxLogOn()
{
    static const bool on = [] {
        const char* value = std::getenv(kBoxLogVariable);
        return value && *value && std::string_view(value) != "0";
    }();
    return on;
}

MessageBoxResult ShowBox(QWidget* parent, const QString& text, const QString& caption, MessageBoxIcon icon,
                         MessageBoxButtons buttons, MessageBoxResult defaultButton)
{
    QList<MessageBoxResult> results = ButtonsOf(buttons);
    if (!results.contains(defaultButton))
        defaultButton = results.front();

    ShownBox shown;
    shown.caption = caption;
    shown.text = text;
    shown.icon = icon;
    for (MessageBoxResult result : results)
        shown.buttons.append(ButtonText(result));
    if (ScriptedAnswer(shown, nullptr, static_cast<int>(defaultButton)))
        return static_cast<MessageBoxResult>(shown.answer);
    if (IsBoxLogOn()) {
        LogLine(QStringLiteral("box: %1 | %2 -> %3").arg(OneLine(caption), OneLine(text), ButtonText(defaultButton)));
        return defaultButton;
    }

    QMessageBox box(QtIcon(icon), caption, text, QMessageBox::NoButton, OwnerOr(parent));
    // Box texts often come from servers and workers: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    QList<QPair<QAbstractButton*, MessageBoxResult>> made;
    for (MessageBoxResult result : results) {
        QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
        if (result == MessageBoxResult::Cancel)
            role = QMessageBox::RejectRole;
        else if (result == MessageBoxResult::No)
            role = QMessageBox::NoRole;
        else if (result == MessageBoxResult::Yes)
            role = QMessageBox::YesRole;
        QPushButton* button = box.addButton(ButtonText(result), role);
        made.append({button, result});
        if (result == defaultButton)
            box.setDefaultButton(button);
        if (result == EscapeResult(buttons))
            box.setEscapeButton(button);
    }
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (const auto& [button, result] : made)
        if (button == clicked)
            return result;
    return EscapeResult(buttons);
}

MessageBoxResult ShowBox(QWidget* parent, const QString& text, const QString& caption, MessageBoxIcon icon,
                         MessageBoxButtons buttons)
{
    return ShowBox(parent, text, caption, icon, buttons, DefaultBoxResult(buttons));
}

MessageBoxResult ShowBox(QWidget* parent, const char* text, const char* caption, MessageBoxIcon icon,
                         MessageBoxButtons buttons)
{
    return ShowBox(parent, DisplayString(text), DisplayString(caption), icon, buttons, DefaultBoxResult(buttons));
}

int ShowChoiceBox(QWidget* parent, const QString& text, const QString& caption, MessageBoxIcon icon,
                  const QStringList& buttons, int defaultIndex, int escapeIndex)
{
    if (buttons.isEmpty())
        return -1;
    if (defaultIndex < 0 || defaultIndex >= buttons.size())
        defaultIndex = 0;
    if (escapeIndex < 0 || escapeIndex >= buttons.size())
        escapeIndex = buttons.size() - 1;

    ShownBox shown;
    shown.caption = caption;
    shown.text = text;
    shown.icon = icon;
    shown.buttons = buttons;
    if (ScriptedAnswer(shown, nullptr, defaultIndex))
        return shown.answer;
    if (IsBoxLogOn()) {
        LogLine(QStringLiteral("box: %1 | %2 -> %3").arg(OneLine(caption), OneLine(text), buttons[defaultIndex]));
        return defaultIndex;
    }

    QMessageBox box(QtIcon(icon), caption, text, QMessageBox::NoButton, OwnerOr(parent));
    box.setTextFormat(Qt::PlainText);
    QList<QAbstractButton*> made;
    for (int i = 0; i < buttons.size(); ++i) {
        QPushButton* button =
            box.addButton(buttons[i], i == escapeIndex ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
        made.append(button);
        if (i == defaultIndex)
            box.setDefaultButton(button);
        if (i == escapeIndex)
            box.setEscapeButton(button);
    }
    box.exec();
    int chosen = static_cast<int>(made.indexOf(box.clickedButton()));
    return chosen >= 0 ? chosen : escapeIndex;
}

int RunModalDialog(QDialog* dialog, int defaultResult)
{
    if (!dialog)
        return defaultResult;
    ShownBox shown;
    shown.dialog = true;
    shown.caption = DialogLabel(dialog);
    if (ScriptedAnswer(shown, dialog, defaultResult))
        return shown.answer;
    if (IsBoxLogOn()) {
        LogLine(QStringLiteral("dialog: %1 -> %2").arg(OneLine(shown.caption)).arg(defaultResult));
        return defaultResult;
    }
    return dialog->exec();
}

void BeginBoxScript()
{
    std::lock_guard<std::mutex> hold(g_scriptGuard);
    g_script.active = true;
    g_script.answers.clear();
    g_script.shown.clear();
}

void EndBoxScript()
{
    std::lock_guard<std::mutex> hold(g_scriptGuard);
    g_script.active = false;
    g_script.answers.clear();
    g_script.shown.clear();
}

bool IsBoxScriptActive()
{
    std::lock_guard<std::mutex> hold(g_scriptGuard);
    return g_script.active;
}

void QueueBoxAnswer(int answer)
{
    std::lock_guard<std::mutex> hold(g_scriptGuard);
    BoxAnswer next;
    next.answer = answer;
    g_script.answers.push_back(std::move(next));
}

void QueueBoxAnswer(MessageBoxResult answer) { QueueBoxAnswer(static_cast<int>(answer)); }

void QueueBoxAnswer(std::function<int(QDialog* dialog, const ShownBox& shown)> handler)
{
    std::lock_guard<std::mutex> hold(g_scriptGuard);
    BoxAnswer next;
    next.handler = std::move(handler);
    g_script.answers.push_back(std::move(next));
}

QList<ShownBox> TakeShownBoxes()
{
    std::lock_guard<std::mutex> hold(g_scriptGuard);
    QList<ShownBox> out = std::move(g_script.shown);
    g_script.shown.clear();
    return out;
}
