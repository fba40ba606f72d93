#pragma once
// Helpers of the tests that compare printed documents line by line: amounts and items
// written as in the documents, the lines that reached a device file, and the comparison.
#include "core/printing/cashregister.h"
#include "core/util/currency.h"

#include <QString>
#include <QStringList>

// An amount written with a decimal point ("45.90").
Currency R(const char *text);

// An item of a document: product, name, quantity, unit price, unit and observation.
TImpProduto Item(qint64 produto, const QString &nome, double qtde, const char *preco,
                 const QString &un = QStringLiteral("UN"), const QString &obs = QString());

// The lines printed on a device file so far, decoded from code page 850 (none when the
// file cannot be read).
QStringList PrintedLines(const QString &path);

// A rule of n dashes.
QString Dash(int n);

// Compares line by line; on a difference it shows the first different line and the whole
// document.
bool SameLines(const QStringList &actual, const QStringList &expected);
