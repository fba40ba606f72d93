// "Enviar relatório por e-mail" and the preview's "Enviar por e-Mail...": the typing
// rules off while the dialog is open and put back after, the required fields in order,
// the message queued with its lines escaped and the report's PDF copied, on both engines.
#include "recordinginteraction.h"
#include "schemadb.h"

#include "core/db/appstate.h"
#include "core/db/recordset.h"
#include "core/mail/emailqueue.h"
#include "core/util/caches.h"
#include "gui/forms/fmpreview.h"
#include "gui/forms/formbehaviour.h"
#include "gui/mail/qrprevemail.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPageLayout>
#include <QPageSize>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace {

const QString kPg = QStringLiteral("tst_qrprevemail");

// Runs `script` on the next modal dialog of class T, once it is shown.
template <class T>
void WhenModal(std::function<void(T *)> script)
{
    // Polls every 10 ms for the active modal widget, so it must be called before the call that
    // opens the dialog; the script then runs inside that dialog's modal loop. The timer has no
    // parent and is stopped before the script runs, so nested event loops started by the script
    // cannot make it fire again. It is deleted only once a T has appeared.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, script] {
        if (auto *d = qobject_cast<T *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            script(d);
        }
    });
    timer->start();
}

class MailSite {
public:
    // `work` is declared before `db`, so the temporary directory already exists when this body
    // points NetFileDir (with a trailing slash) and TempDir into it. Caches are released before
    // the insert so nothing cached by an earlier site survives. Both typing flags are switched on
    // here so the tests can see them switched off while the dialog is open.
    explicit MailSite(const QString &engine) : db(engine, kPg)
    {
        ReleaseAllCaches();
        ExecSQL(db.conn(), QStringLiteral("INSERT INTO Computadores (Código, Descrição) VALUES (0, 'GLOBAL')"), 0);
        AppState.NetFileDir = work.path() + QLatin1Char('/');
        AppState.TempDir = work.path();
        SetTypingFlags({true, true});
    }
    ~MailSite()
    {
        // The flags are reset and TempDir is cleared here, before the members are destroyed,
        // because `work` removes the directory once this body has run.
        ResetTypingFlags();
        AppState.TempDir.clear();
        ReleaseAllCaches();
    }
    // The columns come in the order the tests index them: 0 recipients, 1 subject, 2 path of the
    // attachment copy, 3 message body.
    QVariantList row()
    {
        return QueryValues(QStringLiteral("SELECT Destinatarios, Assunto, URL_Anexo, Mensagem FROM eMails"), {}).toList();
    }
    // Declared first, so it is constructed before `db` and destroyed after it.
    QTemporaryDir work;
    SchemaDb db;
};

} // namespace

class TstQrPrevEmail : public QObject {
    Q_OBJECT
private:
    // Not owned: Interaction owns the recorder after install. A new one is installed before each
    // test, so `messages` holds only that test's messages.
    RecordingInteraction *m_rec = nullptr;

private slots:
    void initTestCase() { QApplication::setApplicationName(QStringLiteral("Brenvo")); }
    void init()
    {
        auto rec = std::make_unique<RecordingInteraction>();
        m_rec = rec.get();
        Interaction::install(std::move(rec));
    }
    void cleanupTestCase() { Interaction::install(nullptr); }

    void dialogQueues_data() { AddEngines(); }
    void dialogQueues()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        MailSite site(engine);
        // The bytes written here are compared with the queued attachment at the end.
        const QString pdf = site.work.filePath(QStringLiteral("r.pdf"));
        QFile f(pdf);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 relatorio");
        f.close();
        bool checked = false;
        // A failing QCOMPARE inside the lambda returns only from the lambda, so `checked` proves
        // the script reached the dialog at all.
        WhenModal<T_QRPrev_EMail>([&](T_QRPrev_EMail *d) {
            checked = true;
            QCOMPARE(d->windowTitle(), QStringLiteral("Enviar relatório por e-mail"));
            QCOMPARE(d->buOK->text(), QStringLiteral("Enviar >>"));
            QVERIFY(!TypingFlags().upperCase && !TypingFlags().noAccents);
            QCOMPARE(d->edAssunto->text(), QStringLiteral("Relatório: Vendas"));
            QCOMPARE(d->edAnexo->text(), pdf);
            QVERIFY(d->edAnexo->isReadOnly());
            // Required, in this order.
            d->edAssunto->clear();
            d->buOK->click();
            QCOMPARE(m_rec->messages.last(), QStringLiteral("Por favor, preencha o campo \"Destinatário\"."));
            d->edDestinatario->setText(QStringLiteral("Gerente@Cantina.test, dono@cantina.test"));
            d->buOK->click();
            QCOMPARE(m_rec->messages.last(), QStringLiteral("Por favor, preencha o campo \"Assunto\"."));
            d->edAssunto->setText(QStringLiteral("Relatório: Vendas de Março"));
            d->buOK->click();
            QCOMPARE(m_rec->messages.last(), QStringLiteral("Por favor, preencha o campo \"Mensagem\"."));
            // A refused click leaves the dialog open, so the fields can be filled and the send
            // retried.
            QVERIFY(d->isVisible());
            d->meMensagem->setPlainText(QStringLiteral("Segue <b>o</b> relatório\nsegunda & linha\nterceira"));
            d->buOK->click();
        });
        // The subject and PDF path passed here are what the script finds in edAssunto and edAnexo;
        // the recipient starts empty.
        QVERIFY(EnviaRelatorioPorEmail(QString(), QStringLiteral("Relatório: Vendas"), pdf));
        QVERIFY(checked);
        // One message for each refused click; the accepted send adds none.
        QCOMPARE(m_rec->messages.size(), 3);
        QVERIFY(TypingFlags().upperCase && TypingFlags().noAccents);
        const QVariantList r = site.row();
        QCOMPARE(DbToText(r.at(0)), QStringLiteral("Gerente@Cantina.test, dono@cantina.test"));
        QCOMPARE(DbToText(r.at(1)), QStringLiteral("Relatório: Vendas de Março"));
        QFile copy(DbToText(r.at(2)));
        // The queued path points to a copy inside EmailAttachmentFolder, not to the file passed
        // in.
        QVERIFY(copy.fileName().startsWith(EmailAttachmentFolder()));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("%PDF-1.4 relatorio"));
        // Each `<`, `>` and `&` is escaped, and every line, the last included, ends with "<br>"
        // followed by a newline.
        QVERIFY(DbToText(r.at(3)).contains(
            QStringLiteral("Segue &lt;b&gt;o&lt;/b&gt; relatório<br>\nsegunda &amp; linha<br>\nterceira<br>")));
    }

    // The preview exports the listing to a new temporary PDF, opens the dialog with it and
    // removes the temporary file afterwards; the queued copy stays.
    void previewSendsPdf()
    {
        MailSite site(QString::fromLatin1(TestDb::kSqlite));
        ExecSQL(site.db.conn(), QStringLiteral("INSERT INTO Produtos (Código, Descrição) VALUES (1, 'Pão')"), 0);
        TRecordSet rs(site.db.conn());
        rs.setTable(QStringLiteral("Produtos"));
        rs.open();
        // The subject "Relatório: Produtos" checked below is built from the title given here.
        T_fmPreviewDB w(std::make_shared<TListSource>(&rs), QStringLiteral("Produtos"),
                        QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10)));
        w.show();
        QString temp;
        WhenModal<T_QRPrev_EMail>([&](T_QRPrev_EMail *d) {
            temp = d->edAnexo->text();
            QCOMPARE(d->edAssunto->text(), QStringLiteral("Relatório: Produtos"));
            QVERIFY(QFileInfo(temp).fileName().startsWith(QStringLiteral("~bv")));
            QVERIFY(QFileInfo(temp).fileName().size() > 24);
            QFile f(temp);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(f.read(4) == "%PDF");
            d->edDestinatario->setText(QStringLiteral("a@b.test"));
            d->meMensagem->setPlainText(QStringLiteral("x"));
            d->buOK->click();
        });
        auto *send = w.findChild<QAction *>(QStringLiteral("buEnviarEmail"));
        QVERIFY(send);
        QCOMPARE(send->text(), QStringLiteral("Enviar por e-&Mail..."));
        send->trigger();
        QVERIFY(!temp.isEmpty());
        // trigger() runs the whole send synchronously, so on return the temporary PDF is already
        // removed while the queued copy is still readable.
        QVERIFY(!QFile::exists(temp));
        QFile copy(DbToText(site.row().at(2)));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QVERIFY(copy.read(4) == "%PDF");
    }
};

QTEST_MAIN(TstQrPrevEmail)
#include "tst_qrprevemail.moc"
