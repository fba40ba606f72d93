// The progress window: its layout and texts, "Cancelar" (and Esc) turning the result false,
// the half-second rule that only sets the bars, the other windows disabled and their input
// dropped while it shows, and the desktop's Interaction going through it.
#include "gui/guiinteraction.h"
#include "gui/shell/fmaguarde.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

namespace {

qint64 g_now = 0;
qint64 FakeClock() { return g_now; }

} // namespace

class TstFmProgresso : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { SetProgressClock(&FakeClock); }
    void cleanupTestCase() { SetProgressClock(nullptr); }
    void cleanup()
    {
        FechaProgresso();
        QVERIFY(!ProgressShowing());
    }

    void layoutAndTexts()
    {
        QVERIFY(MostraProgresso(3, 10, QStringLiteral("Lendo")));
        T_fmProgresso *w = ProgressWindow();
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("Progresso"));
        QCOMPARE(w->size(), QSize(394, 150));
        QCOMPARE(w->lbProgresso->text(), QStringLiteral("Lendo"));
        // Upper maximum 1: the band counts, the large bar hides.
        QCOMPARE(w->lbProgresso2->text(), QStringLiteral("3/10"));
        QVERIFY(!w->pbProgresso2->isVisible());
        QCOMPARE(w->pbProgresso->maximum(), 10);
        QCOMPARE(w->pbProgresso->value(), 3);
        QVERIFY(w->buCancelar->isDefault());
        MostraProgresso(nullptr, 1500, 2000, QString(), 1, 0, QStringLiteral("x"));
        QCOMPARE(w->lbProgresso2->text(), QString());
        MostraProgresso(nullptr, 1500, 2000, QString(), 1, 1, QStringLiteral("x"));
        QCOMPARE(w->lbProgresso2->text(), QStringLiteral("1.500/2.000"));
        // Another upper maximum: the title, and the large bar.
        MostraProgresso(nullptr, 2, 9, QStringLiteral("Tabela Produtos"), 4, 2, QStringLiteral("Copiando"));
        QCOMPARE(w->lbProgresso2->text(), QStringLiteral("Tabela Produtos"));
        QVERIFY(w->pbProgresso2->isVisible());
        QCOMPARE(w->pbProgresso2->maximum(), 4);
        QCOMPARE(w->pbProgresso2->value(), 2);
        // One window at a time.
        MostraProgresso(3, 9, QStringLiteral("y"));
        QCOMPARE(ProgressWindow(), w);
    }

    void cancel_data()
    {
        QTest::addColumn<bool>("byEsc");
        QTest::newRow("Cancelar") << false;
        QTest::newRow("Esc") << true;
    }
    void cancel()
    {
        QFETCH(bool, byEsc);
        QVERIFY(MostraProgresso(1, 5, QStringLiteral("a")));
        T_fmProgresso *w = ProgressWindow();
        if (byEsc)
            QTest::keyClick(w, Qt::Key_Escape);
        else
            w->buCancelar->click();
        QVERIFY(w->isVisible());   // only FechaProgresso closes it
        QVERIFY(!MostraProgresso(2, 5, QStringLiteral("a")));
        // Even a call the half-second rule shortens says so.
        QVERIFY(!MostraProgresso(nullptr, 2, 5, QString(), 3, 2, QStringLiteral("a")));
        QVERIFY(!MostraProgresso(nullptr, 2, 5, QString(), 3, 2, QStringLiteral("a")));
        FechaProgresso();
        QVERIFY(MostraProgresso(1, 5, QStringLiteral("again")));
    }

    // A call that repeats the bars while the large one is between 1 and its maximum, within
    // half a second of the last full update, only sets the bars (the text stays).
    void throttle_data()
    {
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("upperMaximum");
        QTest::addColumn<qint64>("upperPosition");
        QTest::addColumn<bool>("full");
        QTest::newRow("same bars within 0.5 s") << qint64(400) << qint64(4) << qint64(10) << qint64(5) << false;
        QTest::newRow("exactly 0.5 s") << qint64(500) << qint64(4) << qint64(10) << qint64(6) << false;
        QTest::newRow("after 0.5 s") << qint64(501) << qint64(4) << qint64(10) << qint64(5) << true;
        QTest::newRow("small bar moved") << qint64(100) << qint64(5) << qint64(10) << qint64(5) << true;
        QTest::newRow("upper maximum changed") << qint64(100) << qint64(4) << qint64(11) << qint64(5) << true;
        QTest::newRow("large bar at 1") << qint64(100) << qint64(4) << qint64(10) << qint64(1) << true;
        QTest::newRow("large bar at its maximum") << qint64(100) << qint64(4) << qint64(10) << qint64(10) << true;
    }
    void throttle()
    {
        QFETCH(qint64, elapsed);
        QFETCH(qint64, position);
        QFETCH(qint64, upperMaximum);
        QFETCH(qint64, upperPosition);
        QFETCH(bool, full);
        g_now = 10000;
        QVERIFY(MostraProgresso(nullptr, 4, 8, QStringLiteral("T"), 10, 3, QStringLiteral("first")));
        g_now += elapsed;
        QVERIFY(MostraProgresso(nullptr, position, 8, QStringLiteral("T"), upperMaximum, upperPosition, QStringLiteral("second")));
        T_fmProgresso *w = ProgressWindow();
        QCOMPARE(w->lbProgresso->text(), full ? QStringLiteral("second") : QStringLiteral("first"));
        // The bars follow in every case.
        QCOMPARE(w->pbProgresso2->value(), int(upperPosition));
    }

    // While it shows, the other windows are disabled, input to any other window is dropped
    // and ProgressShowing() holds; all comes back when it closes.
    void otherWindowsWait()
    {
        QLineEdit before;
        before.show();
        QVERIFY(QTest::qWaitForWindowExposed(&before));
        QVERIFY(MostraProgresso(1, 3, QStringLiteral("a")));
        QVERIFY(ProgressShowing());
        QVERIFY(!before.isEnabled());
        QLineEdit later;   // opened while the progress shows
        later.show();
        QVERIFY(QTest::qWaitForWindowExposed(&later));
        QTest::keyClicks(&later, QStringLiteral("abc"));
        QCOMPARE(later.text(), QString());
        // The progress window itself still takes input.
        QTest::keyClick(ProgressWindow()->buCancelar, Qt::Key_Space);
        QVERIFY(!MostraProgresso(2, 3, QStringLiteral("a")));
        FechaProgresso();
        QVERIFY(!ProgressShowing());
        QVERIFY(before.isEnabled());
        QTest::keyClicks(&later, QStringLiteral("abc"));
        QCOMPARE(later.text(), QStringLiteral("abc"));
    }

    // Work that runs under a modal window (printing from the preview): "Cancelar" still
    // takes a real click.
    void cancelUnderAModalWindow()
    {
        QDialog modal;
        modal.setModal(true);
        modal.show();
        QVERIFY(QTest::qWaitForWindowExposed(&modal));
        QCOMPARE(QApplication::activeModalWidget(), &modal);
        QVERIFY(MostraProgresso(1, 3, QStringLiteral("Imprimindo a página 1 de 3")));
        QVERIFY(QTest::qWaitForWindowExposed(ProgressWindow()));
        // The topmost modal window, so input reaches it; clicked through the window system
        // as a person would, where a blocked window would drop the click.
        QCOMPARE(QApplication::activeModalWidget(), ProgressWindow());
        QPushButton *b = ProgressWindow()->buCancelar;
        QTest::mouseClick(ProgressWindow()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          b->mapTo(ProgressWindow(), b->rect().center()));
        QVERIFY(!MostraProgresso(2, 3, QStringLiteral("Imprimindo a página 2 de 3")));
    }

    void throughInteraction()
    {
        GuiInteraction gui;
        QVERIFY(gui.progress(QStringLiteral("Estrutura"), QStringLiteral("Tabela X"), 2, 7));
        QVERIFY(ProgressShowing());
        QCOMPARE(ProgressWindow()->lbProgresso->text(), QStringLiteral("Estrutura: Tabela X"));
        QCOMPARE(ProgressWindow()->lbProgresso2->text(), QStringLiteral("2/7"));
        ProgressWindow()->buCancelar->click();
        QVERIFY(!gui.progress(QString(), QStringLiteral("Tabela Y"), 3, 7));
        gui.closeProgress();
        QVERIFY(!ProgressShowing());
        // A busy bar for an unknown total.
        QVERIFY(gui.progress(QString(), QStringLiteral("Lendo"), 0, 0));
        QCOMPARE(ProgressWindow()->pbProgresso->maximum(), 0);
        gui.closeProgress();
    }
};

QTEST_MAIN(TstFmProgresso)
#include "tst_fmprogresso.moc"
