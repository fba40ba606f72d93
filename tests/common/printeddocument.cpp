/*
 * Builds the expected side and reads the actual side of printed-document comparisons. R and Item
 * turn decimal-point text into amounts and items, PrintedLines splits a device file into lines,
 * and SameLines compares the two lists and logs the first difference.
 */
#include "printeddocument.h"

#include "core/util/text.h"

#include <QDebug>
#include <QFile>
#include <algorithm>

Currency R(const char *text) { return Currency::parseOrThrow(QString::fromLatin1(text)); }

TImpProduto Item(qint64 produto, const QString &nome, double qtde, const char *preco, const QString &un,
                 const QString &obs)
{
    TImpProduto p;
    p.ProdutoID = produto;
    p.ProdutoNome = nome;
    p.Observacoes = obs;
    p.Qtde = qtde;
    p.Preco = R(preco);
    p.UN = un;
    return p;
}

QStringList PrintedLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Each printed line ends in CR LF, so splitting leaves an empty element after the final
    // terminator, and it is dropped: "A\r\nB\r\n" splits to A, B, "" and returns A, B.
    QStringList l = FromCodePage850(f.readAll()).split(QStringLiteral("\r\n"));
    if (!l.isEmpty() && l.last().isEmpty())
        l.removeLast();
    return l;
}

QString Dash(int n) { return QString(n, QLatin1Char('-')); }

bool SameLines(const QStringList &actual, const QStringList &expected)
{
    for (int i = 0; i < std::max(actual.size(), expected.size()); ++i) {
        const QString a = actual.value(i, QStringLiteral("<none>"));
        const QString e = expected.value(i, QStringLiteral("<none>"));
        if (a != e) {
            qWarning().noquote() << "line" << i + 1 << "\n  actual:   [" + a + "]\n  expected: [" + e + "]";
            qWarning().noquote() << "whole document:\n" + actual.join(QLatin1Char('\n'));
            return false;
        }
    }
    return true;
}
