/*
 * Turns a TDatagram into the UTF-16LE bytes of the station datagram and reads such bytes back,
 * with the same checks on both sides. EncodeDatagram builds the list of lines, checks the header
 * and every line's characters, joins them with CR LF and writes each UTF-16 unit little-endian.
 * DecodeDatagram undoes the byte order, splits at CR LF, rechecks the characters and then the
 * shape line by line. The unnamed-namespace helpers (Fail, CheckLineChars, CheckHeader,
 * IsCommandWord) are shared by both directions, so whatever the writer accepts the reader accepts
 * too.
 */
#include "core/messaging/datagram.h"

#include "core/util/text.h"

#include <QtEndian>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Stores the reason only when the caller passed somewhere to put it, and returns false so a check
// can end with "return Fail(...)".
bool Fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

// Checks one line's characters: no control character but TAB, no unpaired surrogate.
bool CheckLineChars(QStringView line, QString *error)
{
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // A valid high-low pair is skipped as a unit; any other surrogate, alone or in the wrong
        // order, falls through to the refusal below.
        if (c.isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return Fail(error, QStringLiteral("caractere UTF-16 incompleto."));
        // CR and LF are below 0x20, so a lone CR or LF left inside a decoded line is refused here.
        if (c.unicode() < 0x20 && c != u'\t')
            return Fail(error, QStringLiteral("caractere de controle %1 numa linha.").arg(c.unicode()));
    }
    return true;
}

bool CheckHeader(const QString &time, const QString &sender, QString *error)
{
    if (time.isEmpty() || time.size() > kMaxDatagramTime)
        return Fail(error, QStringLiteral("linha de horário vazia ou longa demais."));
    // A sender of "*" is refused on both sides.
    if (sender.isEmpty() || sender.size() > kMaxComputerName || sender == QStringLiteral("*"))
        return Fail(error, QStringLiteral("nome do computador remetente inválido."));
    return true;
}

// A text received from the network as it goes into an error message: at most 40
// characters (its characters were checked before).
QString CutTextForLog(const QString &text)
{
    return text.size() > 40 ? CutText(text, 40) + QStringLiteral("...") : text;
}

bool IsCommandWord(const QString &word)
{
    return word == kOnlineNotify || word == kOnlineResponse || word == kOfflineNotify;
}

} // namespace

QStringList DatagramTextLines(const QString &text)
{
    // CR LF is replaced before lone CR, otherwise "a\r\nb" would give "a", "", "b" instead of "a",
    // "b".
    QString normal = text;
    normal.replace(kCrLf, QStringLiteral("\n"));
    normal.replace(u'\r', u'\n');
    return normal.split(u'\n');
}

QByteArray EncodeDatagram(const TDatagram &d, QString *error)
{
    QStringList lines;
    switch (d.kind) {
    case TDatagramKind::Line: {
        const QStringList text = DatagramTextLines(d.text);
        lines << kLineMsg << d.time << d.sender << text;
        for (const QString &extra : d.lines)
            lines << DatagramTextLines(extra);
        break;
    }
    case TDatagramKind::Memo:
        lines << kMemoMsg << d.time << d.sender << kBeginMemo;
        for (const QString &line : d.lines)
            lines << DatagramTextLines(line);
        break;
    case TDatagramKind::Command:
        if (!IsCommandWord(d.text)) {
            Fail(error, QStringLiteral("comando desconhecido \"%1\".").arg(d.text));
            return {};
        }
        lines << kCommandMsg << d.time << d.sender << d.text;
        break;
    }
    lines << kEndMessage;

    // The header is checked after the lines are built, so an unknown command word is reported
    // before a bad time or sender.
    if (!CheckHeader(d.time, d.sender, error))
        return {};
    for (const QString &line : std::as_const(lines)) {
        if (!CheckLineChars(line, error))
            return {};
    }

    const QString text = lines.join(kCrLf) + kCrLf;
    // The limit is on bytes, two per UTF-16 unit: 8,192 units including the CR LFs and the header
    // lines is the most that fits.
    if (text.size() * 2 > kMaxDatagramBytes) {
        Fail(error, QStringLiteral("mensagem grande demais para um datagrama (%1 bytes, o máximo é %2).")
                        .arg(text.size() * 2)
                        .arg(kMaxDatagramBytes));
        return {};
    }
    QByteArray out(text.size() * 2, '\0');
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text.at(i).unicode(), out.data() + 2 * i);
    return out;
}

std::optional<TDatagram> DecodeDatagram(const QByteArray &bytes, QString *error)
{
    auto refuse = [error](const QString &reason) -> std::optional<TDatagram> {
        Fail(error, reason);
        return std::nullopt;
    };
    // Size checks come first, so no text is built from an empty, oversized or odd-length buffer.
    if (bytes.isEmpty())
        return refuse(QStringLiteral("datagrama vazio."));
    if (bytes.size() > kMaxDatagramBytes)
        return refuse(QStringLiteral("datagrama de %1 bytes, o máximo é %2.").arg(bytes.size()).arg(kMaxDatagramBytes));
    if (bytes.size() % 2 != 0)
        return refuse(QStringLiteral("datagrama com número ímpar de bytes (%1), não é UTF-16.").arg(bytes.size()));

    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(qFromLittleEndian<quint16>(bytes.constData() + 2 * i));

    if (!text.endsWith(kCrLf))
        return refuse(QStringLiteral("o texto não termina com CR LF."));
    // The final CR LF is cut before splitting so it does not leave an empty last element; each
    // remaining CR LF separates two lines.
    QStringList lines = text.left(text.size() - 2).split(kCrLf);
    QString reason;
    for (const QString &line : std::as_const(lines)) {
        if (!CheckLineChars(line, &reason))
            return refuse(reason);
    }
    if (lines.size() < 5)
        return refuse(QStringLiteral("datagrama de %1 linhas, o mínimo é 5.").arg(lines.size()));
    if (lines.constLast() != kEndMessage)
        return refuse(QStringLiteral("a última linha não é %1.").arg(kEndMessage));

    TDatagram d;
    const QString &type = lines.at(0);
    if (type == kLineMsg)
        d.kind = TDatagramKind::Line;
    else if (type == kMemoMsg)
        d.kind = TDatagramKind::Memo;
    else if (type == kCommandMsg)
        d.kind = TDatagramKind::Command;
    else
        return refuse(QStringLiteral("tipo de datagrama desconhecido \"%1\".").arg(CutTextForLog(type)));
    d.time = lines.at(1);
    d.sender = lines.at(2);
    if (!CheckHeader(d.time, d.sender, &reason))
        return refuse(reason);

    const QStringList body = lines.mid(4, lines.size() - 5);
    switch (d.kind) {
    case TDatagramKind::Line:
        d.text = lines.at(3);
        d.lines = body;
        break;
    case TDatagramKind::Memo:
        if (lines.at(3) != kBeginMemo)
            return refuse(QStringLiteral("memorando sem a linha %1.").arg(kBeginMemo));
        d.lines = body;
        break;
    case TDatagramKind::Command:
        if (!IsCommandWord(lines.at(3)))
            return refuse(QStringLiteral("comando desconhecido \"%1\".").arg(CutTextForLog(lines.at(3))));
        if (!body.isEmpty())
            return refuse(QStringLiteral("comando com linhas a mais."));
        d.text = lines.at(3);
        break;
    }
    return d;
}
