#include "platform/ui/profilecombobox.h"

#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>

ProfileComboBox::ProfileComboBox(QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
    // Qt's own completer and its insertion of typed text into the list behave differently from
    // the completion this box promises; the box completes by itself on every typed character.
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);

    connect(lineEdit(), &QLineEdit::textEdited, this, &ProfileComboBox::onTextEdited);
    connect(this, &QComboBox::activated, this, &ProfileComboBox::onActivated);

    // Qt selects the first entry as soon as an empty box gets items; this box starts with empty
    // text and no entry selected.
    connect(model(), &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this] { m_selectedBeforeInsert = currentIndex(); m_textBeforeInsert = currentText(); });
    connect(model(), &QAbstractItemModel::rowsInserted, this, [this] {
        if (m_selectedBeforeInsert == -1 && currentIndex() != -1)
            setSelectionKeepingText(-1, m_textBeforeInsert);
    });
}

int ProfileComboBox::selectedIndex() const
{
    return currentIndex();
}

QString ProfileComboBox::selectedText() const
{
    const int index = currentIndex();
    return index < 0 ? QString() : itemText(index);
}

bool ProfileComboBox::selectEntryNamed()
{
    if (currentIndex() >= 0)
        return false;
    const QString text = currentText().trimmed();
    if (text.isEmpty())
        return false;
    for (int i = 0; i < count(); ++i) {
        if (itemText(i).trimmed().compare(text, Qt::CaseInsensitive) == 0) {
            const QString shown = currentText();
            const int cursor = lineEdit()->cursorPosition();
            setSelectionKeepingText(i, shown);
            lineEdit()->setCursorPosition(cursor);
            return true;
        }
    }
    return false;
}

void ProfileComboBox::keyPressEvent(QKeyEvent *event)
{
    // Only typed text is completed. Keys that remove text must not complete again at once, or a
    // deleted character would come straight back.
    m_typing = true;
    m_deleting = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete
                 || event->matches(QKeySequence::Cut) || event->matches(QKeySequence::DeleteStartOfWord)
                 || event->matches(QKeySequence::DeleteEndOfWord) || event->matches(QKeySequence::DeleteEndOfLine)
                 || event->matches(QKeySequence::DeleteCompleteLine);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Qt would select an entry that matches the text exactly when editing finishes; here
        // the selection changes only by completion, a pick or the arrow keys.
        QSignalBlocker block(lineEdit());
        QComboBox::keyPressEvent(event);
    } else {
        QComboBox::keyPressEvent(event);
    }
    m_typing = false;
    m_deleting = false;
    emitPendingNotices();
}

void ProfileComboBox::inputMethodEvent(QInputMethodEvent *event)
{
    m_typing = true; // characters composed with dead keys or an input method count as typed
    QComboBox::inputMethodEvent(event);
    m_typing = false;
    emitPendingNotices();
}

void ProfileComboBox::focusOutEvent(QFocusEvent *event)
{
    QSignalBlocker block(lineEdit()); // see keyPressEvent: no selection when editing finishes
    QComboBox::focusOutEvent(event);
}

void ProfileComboBox::onTextEdited(const QString &text)
{
    const int before = currentIndex();
    int match = -1;
    if (m_typing && !m_deleting && !text.isEmpty()) {
        for (int i = 0; i < count(); ++i) {
            if (itemText(i).startsWith(text, Qt::CaseInsensitive)) {
                match = i;
                break;
            }
        }
    }

    if (match >= 0) {
        // The typed characters stay as typed; the rest of the entry is appended and highlighted.
        const QString completed = text + itemText(match).mid(text.size());
        setSelectionKeepingText(match, completed);
        lineEdit()->setSelection(completed.size(), text.size() - completed.size());
    } else {
        const int cursor = lineEdit()->cursorPosition();
        setSelectionKeepingText(-1, text);
        lineEdit()->setCursorPosition(cursor);
    }

    // The notices wait until the line edit has finished its own handling of the change: a
    // receiver that processes events meanwhile (reading the credential store does) would
    // otherwise have the edit lose the highlight it was just given.
    m_pendingSelection = (match >= 0 && match != before) ? match : -1;
    m_changePending = true;
    if (!m_typing)
        QMetaObject::invokeMethod(this, &ProfileComboBox::emitPendingNotices, Qt::QueuedConnection);
}

void ProfileComboBox::emitPendingNotices()
{
    if (!m_changePending)
        return;
    const int selected = m_pendingSelection;
    m_changePending = false;
    m_pendingSelection = -1;
    if (selected >= 0)
        emit entrySelected(selected);
    emit entryChanged();
}

void ProfileComboBox::onActivated(int index)
{
    emit entrySelected(index);
    emit entryChanged();
}

void ProfileComboBox::setSelectionKeepingText(int index, const QString &text)
{
    // Selecting an entry makes Qt show that entry's text; the box shows what was typed instead.
    {
        QSignalBlocker block(this);
        setCurrentIndex(index);
    }
    if (lineEdit()->text() != text)
        lineEdit()->setText(text);
}
