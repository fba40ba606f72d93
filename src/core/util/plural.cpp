#include "core/util/plural.h"
#include "core/util/text.h"

namespace {

bool IsRunLetter(QChar c)
{
    const char16_t u = RemoveAccent(c).unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
}

// Copies the text, dropping the run that follows each `marker`; `extra` are the
// non-letter characters that also belong to a run.
QString RemoveRuns(const QString &text, QChar marker, QChar extra1, QChar extra2)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        out.append(c);
        if (c != marker)
            continue;
        while (i + 1 < text.size()) {
            const QChar n = text.at(i + 1);
            if (!IsRunLetter(n) && n != extra1 && n != extra2)
                break;
            ++i;
        }
    }
    return out;
}

} // namespace

QString PluralCountText(qint64 count)
{
    // The magnitude as unsigned, so that the smallest qint64 has one too.
    quint64 magnitude = count < 0 ? 0 - quint64(count) : quint64(count);
    QString digits = QString::number(magnitude);
    for (qsizetype pos = digits.size() - 3; pos > 0; pos -= 3)
        digits.insert(pos, u'.');
    return count < 0 ? u'-' + digits : digits;
}

QString PluralTemplate(const QString &templ, QChar selector, qint64 count)
{
    // Composed form, so that an accented letter is one character of its run.
    QString text = templ.normalized(QString::NormalizationForm_C);

    if (count == 1)
        text = RemoveRuns(text, u'*', u'^', u'~');
    else
        text = RemoveRuns(text, u'+', u'^', u'~');

    if (selector == u'~')
        text = RemoveRuns(text, u'^', u'*', u'+');
    else
        text = RemoveRuns(text, u'~', u'*', u'+');

    text.remove(u'~').remove(u'^').remove(u'*').remove(u'+').remove(u'|');

    const qsizetype at = text.indexOf(QLatin1String("%c"));
    if (at >= 0)
        text.replace(at, 2, PluralCountText(count));
    return text;
}
