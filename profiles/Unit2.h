#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class ProfileComboBox;

// The host manager "Quarn Host's": shows, saves and deletes whole host profiles. A profile is
// the set of entries under its name in the sections HOSTS, NAME, DIRL, DIRW, TLS, PROTOKOLL and
// SCHLUESSEL of Quarn.ini; its password lives in the credential store.
class TForm2 : public QDialog
{
    Q_OBJECT
public:
    explicit TForm2(QWidget *owner);

    ProfileComboBox *ComboBox1;
    QLineEdit *Edit1; // host
    QLineEdit *Edit2; // user name
    QLineEdit *Edit3; // password, masked
    QLineEdit *Edit4; // local start directory
    QLineEdit *Edit5; // remote start directory
    QComboBox *ComboBox3; // "Protokoll": FTP or SFTP (SSH)
    QComboBox *ComboBox2; // "Verschlüsselung": plain FTP, TLS when offered, TLS required
    QLineEdit *Edit6;     // "Schlüsseldatei": the SSH key file of an SFTP profile
    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QLabel *Label4;
    QLabel *Label5;
    QLabel *Label6;
    QLabel *Label7;
    QLabel *Label8;
    QPushButton *Button1; // "beenden"
    QPushButton *Button2; // "abbrechen"
    QPushButton *Button3; // "löschen"

public slots:
    void FormCreate();
    void ComboBox1Change();
    void ComboBox3Change();
    void Button1Click();
    void Button2Click();
    void Button3Click();

private:
    int m_profileLookups = 0; // fillings so far; one that another overtook is dropped
};
