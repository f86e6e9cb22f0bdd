#pragma once

#include "platform/error.h"

#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

class QWidget;

// The modal dialogs of the program: the application's error box, the input box, OK/Cancel
// questions and warnings with choices. Tests install DialogAnswers to answer and record them instead of showing them.

// The error box text: a full stop is appended when the last character sorts after ".".
QString errorBoxText(const QString &text);

// Error icon, one OK button, caption "Quarn".
void showErrorBox(QWidget *parent, const QString &text);

// The input box: caption, prompt, one edit line of at most 255 characters starting with the
// default text selected, "OK" and "Abbrechen". Returns the edited text after "OK" and
// std::nullopt after "Abbrechen" (or Esc, or closing it).
std::optional<QString> inputQuery(QWidget *parent, const QString &caption, const QString &prompt,
                                  const QString &defaultText);

// The input box for a secret: its text is not shown as typed, and it starts empty.
std::optional<QString> passwordQuery(QWidget *parent, const QString &caption, const QString &prompt);
// The same with a check box below the line, unticked at first: *ticked says whether it was
// ticked when "OK" was pressed.
std::optional<QString> passwordQuery(QWidget *parent, const QString &caption, const QString &prompt,
                                     const QString &option, bool *ticked);

// The class library's InputBox: the default text when cancelled.
QString inputBox(QWidget *parent, const QString &caption, const QString &prompt, const QString &defaultText);

// A question with the buttons OK and Cancel and no icon. True for OK.
bool askOkCancel(QWidget *parent, const QString &text, const QString &caption);

// A warning with buttons of its own. Returns the index of the button
// pressed; Esc and the window's close button press the last one, which should be the one that
// does nothing.
// ChoiceDefault says which button Enter presses: the first, or the last ("Abbrechen") where a
// choice must be deliberate, such as trusting a server; the other buttons then never take Enter.
enum class ChoiceDefault { First, Cancel };
int askChoice(QWidget *parent, const QString &caption, const QString &text, const QStringList &buttons,
              ChoiceDefault defaultButton = ChoiceDefault::First);

// Runs a handler's body: any error it raises ends it and goes to the error box, so that no
// exception crosses Qt's event dispatch.
template <typename F>
void runHandler(QWidget *parent, F &&body)
{
    QString message;
    try {
        body();
        return;
    } catch (const AppError &e) {
        message = e.text();
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Unbekannter Fehler");
    }
    showErrorBox(parent, message);
}

// The seam for tests. While installed, no dialog is shown: every call is recorded and answered
// from the queues (an empty queue answers "Abbrechen"/Cancel for input boxes and questions).
struct DialogCall
{
    enum Kind { Error, Input, Question, Choice };
    Kind kind;
    QString caption;
    QString text;        // error text as shown (with its full stop), prompt, or question text
    QString defaultText; // input boxes only
    QStringList buttons; // choices only
    QString option;      // an input box's check box, if it has one
};

class DialogAnswers
{
public:
    DialogAnswers();
    ~DialogAnswers();
    DialogAnswers(const DialogAnswers &) = delete;
    DialogAnswers &operator=(const DialogAnswers &) = delete;

    QList<DialogCall> calls;
    QList<std::optional<QString>> inputs; // std::nullopt = "Abbrechen"
    QList<bool> questions;                // true = OK
    QList<int> choices;                   // the button's index; empty presses the last button
    QList<bool> options;                  // an input box's check box ticked; empty leaves it unticked
    // Optional hook run when a dialog is asked for, after it was recorded.
    std::function<void(const DialogCall &)> onCall;

    QStringList errors() const;
};
