/*
 * Shows modal message, input and choice boxes and waits for the user, or, while a DialogAnswers is
 * installed, records the request and answers from its queues. One file-wide pointer, set by the
 * DialogAnswers constructor, makes that switch. The input and password variants share askLine, so
 * they keep the same length limit and test handling. Recording comes before the queue is read, so
 * a hook may still supply the answer to the very call it is told of.
 */
#include "platform/ui/dialogs.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Null means real dialogs. The object belongs to whoever created it, and the pointer is read
// without a lock, so use both from one thread.
DialogAnswers *g_answers = nullptr;

void record(const DialogCall &call)
{
    // Appended before the hook runs, so the hook finds the current call as the last entry.
    g_answers->calls.append(call);
    if (g_answers->onCall)
        g_answers->onCall(call);
}
} // namespace

DialogAnswers::DialogAnswers() { g_answers = this; }
DialogAnswers::~DialogAnswers()
{
    // A newer instance may have taken over the pointer, and destroying the older one must not
    // uninstall it. A replaced instance is not put back when the newer one goes.
    if (g_answers == this)
        g_answers = nullptr;
}

QStringList DialogAnswers::errors() const
{
    QStringList result;
    for (const DialogCall &call : calls)
        if (call.kind == DialogCall::Error)
            result.append(call.text);
    return result;
}

QString errorBoxText(const QString &text)
{
    // The empty test comes first because back() needs a character. "Datei fehlt" becomes "Datei
    // fehlt.", while "Halt!" stays as it is, since "!" sorts before ".".
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

void showErrorBox(QWidget *parent, const QString &text)
{
    const QString shown = errorBoxText(text);
    if (g_answers) {
        record({DialogCall::Error, QStringLiteral("Quarn"), shown, {}, {}, {}});
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quarn"), shown, QMessageBox::Ok, parent);
    box.button(QMessageBox::Ok)->setAccessibleName(QStringLiteral("OK"));
    box.exec();
}

namespace {

std::optional<QString> askLine(QWidget *parent, const QString &caption, const QString &prompt,
                               const QString &defaultText, QLineEdit::EchoMode echo, const QString &option = QString(),
                               bool *ticked = nullptr)
{
    if (ticked)
        *ticked = false;
    if (g_answers) {
        record({DialogCall::Input, caption, prompt, defaultText, {}, option});
        // An entry is used up only when the call has a check box and a place for the result; plain
        // input boxes leave this queue alone.
        if (!option.isEmpty() && !g_answers->options.isEmpty() && ticked)
            *ticked = g_answers->options.takeFirst();
        if (g_answers->inputs.isEmpty())
            return std::nullopt;
        std::optional<QString> answer = g_answers->inputs.takeFirst();
        // The same limit as the edit line below: a queued answer of 300 characters comes back as
        // 255.
        if (answer)
            answer = answer->left(255);
        return answer;
    }

    QDialog dialog(parent);
    dialog.setWindowTitle(caption);
    auto *layout = new QVBoxLayout(&dialog);
    auto *label = new QLabel(prompt, &dialog);
    auto *edit = new QLineEdit(defaultText, &dialog);
    edit->setEchoMode(echo);
    edit->setMaxLength(255);
    // Must follow setMaxLength, which drops the selection when it has to shorten the default text.
    edit->selectAll();
    edit->setAccessibleName(prompt);
    label->setBuddy(edit);
    auto *buttons = new QDialogButtonBox(&dialog);
    QPushButton *ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    ok->setAccessibleName(QStringLiteral("OK"));
    cancel->setAccessibleName(QStringLiteral("Abbrechen"));
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(label);
    layout->addWidget(edit);
    QCheckBox *box = nullptr;
    if (!option.isEmpty()) {
        box = new QCheckBox(option, &dialog);
        box->setAccessibleName(option);
        layout->addWidget(box);
    }
    layout->addWidget(buttons);
    dialog.setMinimumWidth(300);
    if (dialog.exec() == QDialog::Accepted) {
        if (box && ticked)
            *ticked = box->isChecked();
        return edit->text();
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> inputQuery(QWidget *parent, const QString &caption, const QString &prompt,
                                  const QString &defaultText)
{
    return askLine(parent, caption, prompt, defaultText, QLineEdit::Normal);
}

std::optional<QString> passwordQuery(QWidget *parent, const QString &caption, const QString &prompt)
{
    return askLine(parent, caption, prompt, QString(), QLineEdit::Password);
}

std::optional<QString> passwordQuery(QWidget *parent, const QString &caption, const QString &prompt,
                                     const QString &option, bool *ticked)
{
    return askLine(parent, caption, prompt, QString(), QLineEdit::Password, option, ticked);
}

QString inputBox(QWidget *parent, const QString &caption, const QString &prompt, const QString &defaultText)
{
    // Only cancelling falls back to the default; a line emptied and confirmed with OK comes back
    // empty.
    return inputQuery(parent, caption, prompt, defaultText).value_or(defaultText);
}

bool askOkCancel(QWidget *parent, const QString &text, const QString &caption)
{
    if (g_answers) {
        record({DialogCall::Question, caption, text, {}, {}, {}});
        // An empty queue counts as Cancel, and testing it first keeps takeFirst from running on an
        // empty list.
        return !g_answers->questions.isEmpty() && g_answers->questions.takeFirst();
    }
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.button(QMessageBox::Ok)->setAccessibleName(QStringLiteral("OK"));
    box.button(QMessageBox::Cancel)->setAccessibleName(box.button(QMessageBox::Cancel)->text());
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok;
}

int askChoice(QWidget *parent, const QString &caption, const QString &text, const QStringList &buttons,
              ChoiceDefault defaultButton)
{
    if (g_answers) {
        DialogCall call{DialogCall::Choice, caption, text, {}, buttons, {}};
        record(call);
        const int last = int(buttons.size()) - 1;
        if (g_answers->choices.isEmpty())
            return last;
        // With three buttons last is 2, so a queued 7 becomes 2 and a queued -1 becomes 0.
        return qBound(0, g_answers->choices.takeFirst(), last);
    }
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::NoButton, parent);
    QList<QPushButton *> pushButtons;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        const QMessageBox::ButtonRole role = i + 1 == buttons.size() ? QMessageBox::RejectRole : QMessageBox::AcceptRole;
        QPushButton *button = box.addButton(buttons[i], role);
        button->setAccessibleName(buttons[i]);
        pushButtons.append(button);
    }
    if (!pushButtons.isEmpty()) {
        if (defaultButton == ChoiceDefault::Cancel) {
            // Enter on a focused button would press it: only a click or Space chooses another.
            for (QPushButton *button : pushButtons)
                button->setAutoDefault(false);
            box.setDefaultButton(pushButtons.last());
        } else {
            box.setDefaultButton(pushButtons.first());
        }
        box.setEscapeButton(pushButtons.last());
    }
    box.exec();
    // The position in the caller's list, not on screen, where the style may reorder buttons by
    // role. Without a clicked button the cast gives null and indexOf gives -1, which counts as the
    // last button.
    const int index = int(pushButtons.indexOf(qobject_cast<QPushButton *>(box.clickedButton())));
    return index < 0 ? int(buttons.size()) - 1 : index;
}
