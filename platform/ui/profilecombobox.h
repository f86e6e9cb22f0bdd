#pragma once

#include <QComboBox>

// An editable, unsorted combo box whose typed text is completed from its list without regard to
// case: when the text typed so far is the beginning of a list entry, the first such entry is
// selected, its remaining characters are appended and highlighted, and entrySelected follows if
// the selected entry changed. Typing that matches no entry leaves no entry selected
// (selectedIndex() == -1). Picking an entry from the drop-down list or moving with the arrow
// keys selects it and emits entrySelected as well.
class ProfileComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit ProfileComboBox(QWidget *parent = nullptr);

    // The list entry selected now, -1 when none.
    int selectedIndex() const;
    QString selectedText() const;
    // When no entry is selected and the text is an entry's whole name (without regard to case
    // or blanks around it), selects that entry and keeps the text; true when it did. For a box
    // whose typed name must mean the profile of that name, also when it was reached by deleting.
    bool selectEntryNamed();

signals:
    // The user selected an entry (pick, arrow key, or completion); index is the new selection.
    void entrySelected(int index);
    // Every change of the text or the selection (a typed character, a deletion, a pick).
    void entryChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void onTextEdited(const QString &text);
    void onActivated(int index);
    void setSelectionKeepingText(int index, const QString &text);
    void emitPendingNotices();

    bool m_typing = false;
    bool m_deleting = false;
    bool m_changePending = false;
    int m_pendingSelection = -1;
    int m_selectedBeforeInsert = -1;
    QString m_textBeforeInsert;
};
