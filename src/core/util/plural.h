#pragma once
// Counted message texts: one template gives the singular and the plural wording.
#include <QChar>
#include <QString>

// Expands a counted template.
// A run after a marker is the characters that directly follow it and belong to the run's
// set; letters are recognised after removing their accent, so "õ" counts as a letter.
// 1. When count is exactly 1, the run after every "*" (letters only in the plural) is
//    removed; otherwise the run after every "+" (letters only in the singular). Run set:
//    the letters A to Z and a to z, "^" and "~".
// 2. When selector is "~", the run after every "^" is removed; otherwise the run after
//    every "~". Run set: the letters, "*" and "+".
// 3. Every "~", "^", "*", "+" and "|" is removed.
// 4. The first "%c" becomes the count with "." between thousands and no decimals.
// Example: "%c conex+ão*ões" gives "1 conexão" and "1.500 conexões".
QString PluralTemplate(const QString &templ, QChar selector, qint64 count);

// The count as PluralTemplate writes it: "1.500", "-12.345.678".
QString PluralCountText(qint64 count);
