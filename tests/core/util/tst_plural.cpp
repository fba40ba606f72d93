// The counted-text expander with the templates the program uses.
#include "core/util/plural.h"

#include <QtTest>

namespace {
// "%c" becomes the count with dot grouping. A "+" run of letters appears only for a count of 1,
// and a "*" run only for any other count. A run ends at the first non-letter, so "mensage+m*ns"
// gives "mensagem" or "mensagens". "\r\n" passes through unchanged.
const QString kUnread = QStringLiteral("Existe*m %c mensage+m*ns não lida*s em sua caixa de mensagens.") +
                        QStringLiteral("\r\n\r\n") + QStringLiteral("Você quer vê-la*s agora?");
const QString kConnections = QStringLiteral("%c conex+ão*ões");
const QString kAffected = QStringLiteral("Sucesso!\nFo+i*ram afetado*s %c registro*s.");
// The "*" right before "%c" has no letters after it, so it simply vanishes.
const QString kRelatedLine = QStringLiteral("  *") + QStringLiteral("%c registro*s relacionado*s na tabela \"Pedidos\".");
const QString kRelatedHeading = QStringLiteral(
    "Desculpe, não é possível a exclusão do registro solicitado pois violaria a*s seguinte*s regra*s de relacionamento:");
} // namespace

class TstPlural : public QObject {
    Q_OBJECT
private slots:
    void expand_data()
    {
        QTest::addColumn<QString>("templ");
        QTest::addColumn<QChar>("selector");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("out");
        const QChar semi(u';');
        const QString ask = QStringLiteral("\r\n\r\nVocê quer vê-las agora?");
        QTest::newRow("unread 0") << kUnread << semi << qint64(0)
                                  << "Existem 0 mensagens não lidas em sua caixa de mensagens." + ask;
        QTest::newRow("unread 1") << kUnread << semi << qint64(1)
                                  << "Existe 1 mensagem não lida em sua caixa de mensagens.\r\n\r\nVocê quer vê-la agora?";
        QTest::newRow("unread 3") << kUnread << semi << qint64(3)
                                  << "Existem 3 mensagens não lidas em sua caixa de mensagens." + ask;
        QTest::newRow("unread 1500") << kUnread << semi << qint64(1500)
                                     << "Existem 1.500 mensagens não lidas em sua caixa de mensagens." + ask;

        QTest::newRow("connections 1") << kConnections << semi << qint64(1) << "1 conexão";
        QTest::newRow("connections 0") << kConnections << semi << qint64(0) << "0 conexões";
        QTest::newRow("connections 2") << kConnections << semi << qint64(2) << "2 conexões";
        QTest::newRow("connections 1000000") << kConnections << semi << qint64(1000000) << "1.000.000 conexões";
        // Negative counts, -1 included, take the plural; 1 is the only singular count.
        QTest::newRow("connections -1") << kConnections << semi << qint64(-1) << "-1 conexões";
        QTest::newRow("connections -1500") << kConnections << semi << qint64(-1500) << "-1.500 conexões";
        // Letters written with separate combining accents still belong to the run.
        QTest::newRow("decomposed accents")
            << QString::fromUtf8("%c conex+a\xCC\x83o*o\xCC\x83" "es") << semi << qint64(1) << "1 conexão";

        QTest::newRow("affected 1") << kAffected << semi << qint64(1) << "Sucesso!\nFoi afetado 1 registro.";
        QTest::newRow("affected 0") << kAffected << semi << qint64(0) << "Sucesso!\nForam afetados 0 registros.";
        QTest::newRow("affected 12345") << kAffected << semi << qint64(12345)
                                        << "Sucesso!\nForam afetados 12.345 registros.";

        QTest::newRow("related line 3") << kRelatedLine << semi << qint64(3)
                                        << "  3 registros relacionados na tabela \"Pedidos\".";
        QTest::newRow("related line 1") << kRelatedLine << semi << qint64(1)
                                        << "  1 registro relacionado na tabela \"Pedidos\".";
        // Each "*" run in the sentence follows the same count.
        QTest::newRow("related heading 1")
            << kRelatedHeading << semi << qint64(1)
            << "Desculpe, não é possível a exclusão do registro solicitado pois violaria a seguinte regra de relacionamento:";
        QTest::newRow("related heading 2")
            << kRelatedHeading << semi << qint64(2)
            << "Desculpe, não é possível a exclusão do registro solicitado pois violaria as seguintes regras de relacionamento:";

        // The selector chooses between the "~" and "^" alternatives; runs hold accented
        // letters and, in this step, "*" and "+".
        const QString kinds = QStringLiteral("Impressora de ~conta^produção");
        QTest::newRow("selector ~") << kinds << QChar(u'~') << qint64(2) << "Impressora de conta";
        // Any selector other than "~", such as ";", keeps the "^" alternative.
        QTest::newRow("selector other") << kinds << semi << qint64(2) << "Impressora de produção";
        const QString both = QStringLiteral("%c ~pedido*s^comanda*s");
        QTest::newRow("selector ~, plural") << both << QChar(u'~') << qint64(2) << "2 pedidos";
        QTest::newRow("selector other, singular")
            << QStringLiteral("%c ~comanda^pedido*s") << semi << qint64(1) << "1 pedido";
        // A number run holds "~" and "^" too.
        QTest::newRow("number run holds ~ and ^") << "a*b~c^d" << semi << qint64(1) << "a";
        // In the plural "b" stays, and the selector keeps only the "^" part, "d".
        QTest::newRow("no number run, selector run") << "a*b~c^d" << semi << qint64(2) << "abd";

        // Only the first "%c" is replaced, and the "|" is removed.
        QTest::newRow("bar removed, only first %c") << "%c de %c|x" << semi << qint64(2) << "2 de %cx";
        // Without "%c" the runs still follow the count.
        QTest::newRow("no %c") << "registro*s" << semi << qint64(5) << "registros";
        // The most negative qint64 is written in full with grouping, even though its magnitude
        // does not fit in a positive qint64.
        QTest::newRow("smallest count") << "%c" << semi << std::numeric_limits<qint64>::min()
                                        << "-9.223.372.036.854.775.808";
    }
    void expand()
    {
        QFETCH(QString, templ);
        QFETCH(QChar, selector);
        QFETCH(qint64, count);
        QFETCH(QString, out);
        QCOMPARE(PluralTemplate(templ, selector, count), out);
    }
};

QTEST_GUILESS_MAIN(TstPlural)
#include "tst_plural.moc"
