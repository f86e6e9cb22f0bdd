#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The program's own files (Quarn.ini, Quarn.dat, Hilfe.txt) are 8-bit text. A file that is valid
// UTF-8 is read as UTF-8; anything else is Windows-1252 (Latin-1 where a byte has no
// Windows-1252 meaning). Each file is written back in the encoding it was read in, so a file
// written on Windows survives a round trip byte for byte. New files are UTF-8.
enum class TextEncoding { Utf8, Windows1252 };

TextEncoding detectEncoding(const QByteArray &bytes);
QString decodeText(const QByteArray &bytes, TextEncoding encoding);
QString decodeText(const QByteArray &bytes, TextEncoding *detected = nullptr);
// Characters the encoding cannot hold become "?": for comparing and counting only. Files are
// written through writeTextFile, which loses nothing.
QByteArray encodeText(const QString &text, TextEncoding encoding);

// Lines end at CR LF, a lone CR or a lone LF; a line end at the very end adds no empty line;
// a NUL ends the text.
QStringList splitLines(QString text);

// Text files read and written whole, as the class library's string lists do.
struct TextFile
{
    QString text;
    TextEncoding encoding = TextEncoding::Utf8;
};

// Throws AppError "Datei <path> kann nicht geöffnet werden" when the file cannot be read
// (also when it does not exist).
TextFile loadTextFile(const QString &path);

// The one writer of the program's own files. The text goes out in the encoding the file was
// read in as long as that holds every character and reads back as the same text; otherwise the
// file becomes UTF-8, so that nothing the user typed turns into "?". Written atomically
// (QSaveFile; in place where the directory refuses new files). False when the file refuses.
bool writeTextFile(const QString &path, const QString &text, TextEncoding encoding);

// writeTextFile for the dialogs' files. Throws AppError "Datei <path> kann nicht erstellt werden".
void saveTextFile(const QString &path, const QString &text, TextEncoding encoding);
