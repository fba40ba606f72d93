#include "gui/shell/screenshot.h"

#include "gui/reports/demoreports.h"

#include "core/db/recordset.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"
#include "gui/forms/listatabela.h"
#include "gui/shell/fmaguarde.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QInputDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

namespace {

struct Target {
    QString className;
    QString file;
    bool done = false;
    QElapsedTimer seen;
};

QList<Target> &Targets()
{
    static QList<Target> targets = [] {
        QList<Target> list;
        const QString spec = qEnvironmentVariable("BRENVO_SCREENSHOT");
        for (const QString &part : spec.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const int eq = part.indexOf(QLatin1Char('='));
            if (eq > 0) {
                Target t;
                t.className = part.left(eq).trimmed();
                t.file = part.mid(eq + 1).trimmed();
                list.append(t);
            }
        }
        return list;
    }();
    return targets;
}

// The windows a person sees: the top-level ones and the child windows of the main
// window's work area.
QList<QWidget *> Windows()
{
    QList<QWidget *> list = QApplication::topLevelWidgets();
    for (QWidget *top : QApplication::topLevelWidgets())
        for (QMdiArea *area : top->findChildren<QMdiArea *>())
            for (QMdiSubWindow *sw : area->subWindowList())
                if (sw->widget())
                    list << sw->widget();
    return list;
}

bool Inherits(const QWidget *w, const QString &name)
{
    for (const QMetaObject *mo = w->metaObject(); mo; mo = mo->superClass())
        if (QLatin1String(mo->className()) == name)
            return true;
    return false;
}

// Opens the named menus of the window's menu bar, one inside the other; returns the
// geometry the open menus cover.
QRect OpenMenus(QMainWindow *w)
{
    QRect covered;
    const QStringList names = qEnvironmentVariable("BRENVO_SCREENSHOT_MENU").split(QLatin1Char(','), Qt::SkipEmptyParts);
    QMenuBar *bar = w->menuBar();
    QMenu *current = nullptr;
    for (const QString &name : names) {
        QAction *found = nullptr;
        const QList<QAction *> actions = current ? current->actions() : bar->actions();
        for (QAction *a : actions)
            if (a->objectName() == name)
                found = a;
        if (!found || !found->menu())
            break;
        if (!current) {
            bar->setActiveAction(found);
        } else {
            current->setActiveAction(found);
            found->menu()->popup(current->mapToGlobal(current->actionGeometry(found).topRight()));
        }
        current = found->menu();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        covered = covered.united(current->frameGeometry());
    }
    return covered;
}

void Finish()
{
    for (const Target &t : std::as_const(Targets()))
        if (!t.done)
            return;
    // Every picture is taken: close what is open and end.
    QTimer::singleShot(100, [] {
        SetAppTerminating(true);
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
                d->reject();
        QCoreApplication::exit(0);
    });
}

int Delay()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("BRENVO_SCREENSHOT_DELAY", &ok);
    return ok ? ms : 800;
}

void Save(Target &t, QWidget *w)
{
    QRect area = w->frameGeometry();
    if (auto *mw = qobject_cast<QMainWindow *>(w))
        area = area.united(OpenMenus(mw));
    QPixmap pm;
    if (QScreen *s = w->screen(); s && QGuiApplication::platformName() == QLatin1String("xcb"))
        pm = s->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    // A window the X server has not drawn yet comes back empty or as one pixel: the
    // widget then paints itself.
    if (pm.isNull() || pm.width() < w->width() || pm.height() < w->height())
        pm = w->grab();
    t.done = pm.save(t.file, "PNG");
    LogLine(t.done ? LogLevel::Info : LogLevel::Error,
            (t.done ? QStringLiteral("imagem salva: ") : QStringLiteral("imagem não salva: ")) + t.file);
    t.done = true;
    Finish();
}

// Runs the item of BRENVO_SCREENSHOT_ACTION once, on the first main window that shows.
void RunActionOnce()
{
    static bool done = false;
    if (done)
        return;
    const QString name = qEnvironmentVariable("BRENVO_SCREENSHOT_ACTION").trimmed();
    if (name.isEmpty()) {
        done = true;
        return;
    }
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *mw = qobject_cast<QMainWindow *>(w);
        if (!mw || !mw->isVisible())
            continue;
        done = true;
        QAction *found = nullptr;
        for (QAction *a : mw->findChildren<QAction *>())
            if (a->objectName() == name)
                found = a;
        if (!found || !found->isEnabled()) {
            LogLine(LogLevel::Error, QStringLiteral("item de menu não encontrado ou desabilitado: ") + name);
            return;
        }
        // Outside the poll: the item may open a modal window.
        QTimer::singleShot(0, found, &QAction::trigger);
        return;
    }
}

// Opens the window of BRENVO_SCREENSHOT_OPEN once, over the first main window that shows:
//   "preview:TABLE[:FIELD;FIELD...]"  the print preview of a table's listing (only those
//                                     fields, when named)
//   "progress"                        the progress window of a long copy, until the
//                                     pictures are taken
//   "report:produtos"                 the preview of the products-by-sector list report
void OpenWindowOnce()
{
    static bool done = false;
    if (done)
        return;
    const QString what = qEnvironmentVariable("BRENVO_SCREENSHOT_OPEN").trimmed();
    if (what.isEmpty()) {
        done = true;
        return;
    }
    QMainWindow *main = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *mw = qobject_cast<QMainWindow *>(w); mw && mw->isVisible())
            main = mw;
    if (!main)
        return;
    done = true;
    const QStringList parts = what.split(QLatin1Char(':'));
    if (parts[0] == QLatin1String("preview") && parts.size() >= 2) {
        QTimer::singleShot(0, main, [main, parts] {
            try {
                TRecordSet rs;
                rs.setTable(parts[1]);
                rs.open();
                if (parts.size() >= 3) {
                    const QStringList shown = parts[2].split(QLatin1Char(';'), Qt::SkipEmptyParts);
                    for (TFieldInfo &f : rs.fields())
                        f.visible = shown.contains(f.name, Qt::CaseInsensitive);
                }
                TDataSetReport report(&rs, parts[1]);
                report.Preview(main);
            } catch (const EBrenvo &e) {
                LogLine(LogLevel::Error, e.message());
            }
        });
    } else if (parts[0] == QLatin1String("report") && parts.value(1) == QLatin1String("produtos")) {
        QTimer::singleShot(0, main, [main] { MostraRelatorioDeProdutos(main); });
    } else if (parts[0] == QLatin1String("progress")) {
        QTimer::singleShot(0, main, [main] {
            for (qint64 i = 0; !AppTerminating(); ++i) {
                MostraProgresso(main, i % 400, 400, QStringLiteral("Tabela Produtos"), 6, 2,
                                QStringLiteral("Copiando o registro %1 de 400").arg(i % 400 + 1));
                QThread::msleep(20);
            }
            FechaProgresso();
        });
    } else {
        LogLine(LogLevel::Error, QStringLiteral("janela desconhecida em BRENVO_SCREENSHOT_OPEN: ") + what);
    }
}

// True when the window manager has put its frame (the caption) around the window, or
// when none will: a window without a border, or no window manager's platform.
bool Decorated(const QWidget *w)
{
    if (w->windowFlags() & Qt::FramelessWindowHint || QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    return w->frameGeometry().size() != w->size();
}

// Clicks the button of BRENVO_SCREENSHOT_ANSWER ("Sim") in a question that shows, as a
// person would, so that what the answer opens can be taken.
void AnswerQuestions()
{
    static const QString answer = qEnvironmentVariable("BRENVO_SCREENSHOT_ANSWER").trimmed();
    static QList<QPointer<QMessageBox>> answered;
    if (answer.isEmpty())
        return;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box || !box->isVisible() || answered.contains(box))
            continue;
        for (QAbstractButton *b : box->buttons()) {
            if (QString(b->text()).remove(QLatin1Char('&')) == answer) {
                answered << box;
                QTimer::singleShot(300, b, &QAbstractButton::click);
                break;
            }
        }
    }
}

// Types BRENVO_SCREENSHOT_TYPE into an input box that shows (a password confirmation)
// and accepts it, as a person would.
void TypeIntoInputs()
{
    static const QString text = qEnvironmentVariable("BRENVO_SCREENSHOT_TYPE");
    static QList<QPointer<QInputDialog>> typed;
    if (text.isEmpty())
        return;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QInputDialog *>(w);
        if (!box || !box->isVisible() || typed.contains(box))
            continue;
        typed << box;
        box->setTextValue(text);
        QTimer::singleShot(300, box, &QDialog::accept);
    }
}

// Clicks the buttons of BRENVO_SCREENSHOT_CLICK ("T_fmSetores.buEditar,T_dsSetores.buOK")
// one after the other, each once the window of its class shows, so that what the clicks
// open can be taken.
void ClickButtons()
{
    static const QStringList steps =
        qEnvironmentVariable("BRENVO_SCREENSHOT_CLICK").split(QLatin1Char(','), Qt::SkipEmptyParts);
    static int next = 0;
    static QElapsedTimer since;
    if (next >= steps.size())
        return;
    if (since.isValid() && since.elapsed() < 700)
        return;   // the window the last click opened is still being drawn
    const QString step = steps[next].trimmed();
    const int dot = step.indexOf(QLatin1Char('.'));
    if (dot <= 0)
        return;
    const QString cls = step.left(dot), button = step.mid(dot + 1);
    // "Class.name#N" chooses the page or entry N of a tab widget or combo box.
    const int hash = button.indexOf(QLatin1Char('#'));
    for (QWidget *w : Windows()) {
        if (!w->isVisible() || !Inherits(w, cls))
            continue;
        if (hash > 0) {
            const QString name = button.left(hash);
            const int index = button.mid(hash + 1).toInt();
            if (auto *tabs = w->findChild<QTabWidget *>(name)) {
                ++next;
                since.start();
                QTimer::singleShot(300, tabs, [tabs, index] { tabs->setCurrentIndex(index); });
                return;
            }
            if (auto *combo = w->findChild<QComboBox *>(name)) {
                ++next;
                since.start();
                QTimer::singleShot(300, combo, [combo, index] { combo->setCurrentIndex(index); });
                return;
            }
            if (auto *tree = w->findChild<QTreeWidget *>(name); tree && index < tree->topLevelItemCount()) {
                ++next;
                since.start();
                QTimer::singleShot(300, tree, [tree, index] { tree->setCurrentItem(tree->topLevelItem(index)); });
                return;
            }
            continue;
        }
        // A command of a tool bar or menu (its action's object name).
        if (auto *a = w->findChild<QAction *>(button); a && a->isEnabled()) {
            ++next;
            since.start();
            QTimer::singleShot(300, a, &QAction::trigger);
            return;
        }
        auto *b = w->findChild<QAbstractButton *>(button);
        if (!b || !b->isEnabled())
            continue;
        ++next;
        since.start();
        // Outside the poll: the click may open a modal window.
        QTimer::singleShot(300, b, &QAbstractButton::click);
        return;
    }
}

void Poll()
{
    RunActionOnce();
    OpenWindowOnce();
    AnswerQuestions();
    TypeIntoInputs();
    ClickButtons();
    for (Target &t : Targets()) {
        if (t.done)
            continue;
        QWidget *found = nullptr;
        for (QWidget *w : Windows())
            if (w->isVisible() && Inherits(w, t.className))
                found = w->isWindow() ? w : w->window();   // a child window: the frame around it
        if (!found) {
            t.seen.invalidate();
            continue;
        }
        if (!t.seen.isValid())
            t.seen.start();
        else if (t.seen.elapsed() >= Delay() && (Decorated(found) || t.seen.elapsed() >= Delay() + 3000))
            Save(t, found);
    }
}

} // namespace

bool ScreenshotMode() { return !Targets().isEmpty(); }

void StartScreenshots()
{
    if (!ScreenshotMode())
        return;
    auto *timer = new QTimer(qApp);
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, qApp, &Poll);
    timer->start();
}

void TakeScreenshotNow(QWidget *window)
{
    for (Target &t : Targets())
        if (!t.done && Inherits(window, t.className))
            Save(t, window);
}
