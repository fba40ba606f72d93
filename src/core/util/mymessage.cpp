/*
 * Converts TMyMessage to and from its fixed little-endian record at the offsets below, which the
 * static_assert ties to kSize. pack throws EBrenvo for any field unpack would refuse, so what pack
 * writes passes unpack's checks. unpack never throws; it reports a refusal through the empty
 * optional and the reason in the error text.
 */
#include "core/util/mymessage.h"
#include "core/util/errors.h"

#include <QtEndian>

namespace {

constexpr int kTextOffset = 12;
constexpr int kTextUnits = 256;
constexpr int kDataOffset = kTextOffset + 2 * kTextUnits; // 524
constexpr int kContinueOffset = kDataOffset + 4;          // 528
static_assert(kContinueOffset + 1 == TMyMessage::kSize);

// Position of the first unpaired surrogate of the text, or -1.
qsizetype UnpairedSurrogate(QStringView text)
{
    // A high surrogate followed by a low one is skipped as a pair; any other surrogate, such as a
    // lone low one or a high one at the end, is reported.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return i;
    }
    return -1;
}

std::optional<TMyMessage> Refuse(QString *error, const QString &reason)
{
    if (error)
        *error = QStringLiteral("Mensagem do sistema recusada: ") + reason;
    return std::nullopt;
}

} // namespace

QByteArray TMyMessage::pack() const
{
    if (iSystem != 1)
        throw EBrenvo(QStringLiteral("Mensagem do sistema inválida: iSystem deve ser 1, não %1.").arg(iSystem));
    // kMaxText is one below the 256 text units, leaving room for the terminating zero that unpack
    // requires.
    if (sParam.size() > kMaxText)
        throw EBrenvo(QStringLiteral("Mensagem do sistema inválida: o texto tem %1 caracteres, o máximo é %2.")
                          .arg(sParam.size())
                          .arg(kMaxText));
    // A zero inside the text would end it early when read back, so the receiver would get a
    // shorter text.
    if (sParam.contains(QChar(0)))
        throw EBrenvo(QStringLiteral("Mensagem do sistema inválida: o texto contém um caractere nulo."));
    if (UnpairedSurrogate(sParam) >= 0)
        throw EBrenvo(QStringLiteral("Mensagem do sistema inválida: o texto contém um caractere UTF-16 incompleto."));

    // Starts zero-filled, so the units after the text already hold the terminator and the padding.
    QByteArray out(kSize, '\0');
    char *d = out.data();
    qToLittleEndian<qint32>(iMessage, d + 0);
    qToLittleEndian<qint32>(iSystem, d + 4);
    qToLittleEndian<quint32>(iParam, d + 8);
    for (qsizetype i = 0; i < sParam.size(); ++i)
        qToLittleEndian<quint16>(sParam.at(i).unicode(), d + kTextOffset + 2 * i);
    qToLittleEndian<quint32>(pData, d + kDataOffset);
    // Written as exactly 1 or 0, although unpack accepts any non-zero byte as true.
    d[kContinueOffset] = iContinue ? 1 : 0;
    return out;
}

std::optional<TMyMessage> TMyMessage::unpack(const QByteArray &data, QString *error)
{
    if (data.size() != kSize)
        return Refuse(error, QStringLiteral("tamanho de %1 bytes, esperado %2.").arg(data.size()).arg(kSize));
    const char *s = data.constData();
    TMyMessage m;
    m.iMessage = qFromLittleEndian<qint32>(s + 0);
    m.iSystem = qFromLittleEndian<qint32>(s + 4);
    if (m.iSystem != 1)
        return Refuse(error, QStringLiteral("iSystem = %1, esperado 1.").arg(m.iSystem));
    m.iParam = qFromLittleEndian<quint32>(s + 8);

    qsizetype length = -1;
    for (int i = 0; i < kTextUnits; ++i) {
        // The first zero unit ends the text: "ab" gives units 'a', 'b', 0 and length 2; a zero in
        // the first unit gives an empty text.
        if (qFromLittleEndian<quint16>(s + kTextOffset + 2 * i) == 0) {
            length = i;
            break;
        }
    }
    if (length < 0)
        return Refuse(error, QStringLiteral("o texto não termina com um caractere nulo."));
    m.sParam.resize(length);
    for (qsizetype i = 0; i < length; ++i)
        m.sParam[i] = QChar(qFromLittleEndian<quint16>(s + kTextOffset + 2 * i));
    if (UnpairedSurrogate(m.sParam) >= 0)
        return Refuse(error, QStringLiteral("o texto contém um caractere UTF-16 incompleto."));

    m.pData = qFromLittleEndian<quint32>(s + kDataOffset);
    // Only this byte follows pData, and the size check above guarantees it is present.
    m.iContinue = s[kContinueOffset] != 0;
    return m;
}
