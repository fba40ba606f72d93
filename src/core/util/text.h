#pragma once
// Text helpers shared by every subsystem: accent removal, the typing rule of the forms,
// the two 8-bit code pages the program writes (code page 850 for printers, the Windows
// 8-bit code page 1252 as the system's code page) and cutting texts to a length.
#include <QByteArray>
#include <QChar>
#include <QString>

// The letter without its accent: the accented Latin-1 letters become their base letter
// (À..Å, Æ -> A; Ç -> C; È..Ë -> E; Ì..Ï -> I; Ñ -> N; Ò..Ö, Ø -> O; Ù..Ü -> U; Ý -> Y, and
// the same for the small letters, ÿ -> y); another letter whose canonical decomposition
// begins with a letter A to Z keeps that letter (ő -> o, č -> c). Every other character
// (ß, ª, º, €, digits, signs, a surrogate) is returned unchanged.
QChar RemoveAccent(QChar c);

// The text with RemoveAccent applied to each character; combining accents (U+0300 to
// U+036F, as in decomposed text) are dropped. Everything else is kept, so the result has
// the same characters as the text except for the accents.
QString RemoveAccents(const QString &text);

// A key for searches and comparisons that ignore case and accents: equal keys mean texts
// that differ only in case or accents ("Conexão" and "CONEXAO").
QString SearchKey(const QString &text);

// The typing rule of the forms, applied to each character above the blank (line breaks,
// tabs and other control characters below 32 are kept):
// - upperCase: the letters a to z and the Latin-1 letters à..ö and ø..ÿ become capitals;
// - noAccents: a character outside the printable ASCII range 32 to 126, taken in the
//   system's 8-bit code page, is replaced: 170 ª -> "a", 171 « -> "<", 176 ° -> "o",
//   187 » -> ">", 192-198 -> "A", 199 -> "C", 200-203 -> "E", 204-207 -> "I", 209 -> "N",
//   210-216 -> "O", 217-220 -> "U", 221 -> "Y", 224-230 -> "a", 231 -> "c", 232-235 -> "e",
//   236-239 -> "i", 241 -> "n", 242-246 -> "o", 249-252 -> "u", 253 -> "y"; every other
//   one (ß, €, a character the code page does not have) becomes a blank.
// Upper-casing comes first, so "ç" gives "C" with both rules on. The callers decide the
// exceptions (the login name and password edits, the user ADMIN).
QString TypingRuleText(const QString &text, bool upperCase, bool noAccents);

// Code page 850 (the printers' code page). Bytes 0 to 127 are ASCII; every character
// that the code page does not have becomes "?" (one "?" for a surrogate pair or an
// unpaired surrogate). Decoding maps each of the 256 bytes to its character.
QByteArray ToCodePage850(const QString &text);
QString FromCodePage850(const QByteArray &bytes);

// The Windows 8-bit code page 1252 (the system's 8-bit code page), including its block
// 0x80 to 0x9F (€, quotes, dashes, Œ, Š ...). The five bytes that code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) decode to the control characters of the same
// number and encode back, so every byte sequence survives a round trip. Characters the
// code page does not have become "?".
QByteArray ToWindows1252(const QString &text);
QString FromWindows1252(const QByteArray &bytes);

// The text as it survives the system's 8-bit code page: characters the code page does
// not have become "?", the others stay.
QString AnsiText(const QString &text);

// The text cut to at most `length` UTF-16 units, never splitting a surrogate pair (the
// cut is then one shorter). A negative length gives empty text.
QString CutText(const QString &text, qsizetype length);
