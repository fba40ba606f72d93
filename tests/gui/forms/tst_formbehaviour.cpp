// The base form's keyboard rules, field rules and preferences file, on real widgets of
// the offscreen platform.
#include "gui/forms/fm.h"
#include "gui/forms/formbehaviour.h"
#include "gui/forms/preferences.h"

#include "core/db/appstate.h"
#include "core/ui/interaction.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Answers every question with `answer` and keeps what was asked.
class RecordingInteraction : public Interaction {
public:
    // Every question text the code under test asks, in order; init clears it before each test, so
    // counts such as "two questions" start from zero.
    QStringList questions;
    QStringList messages;
    // The reply to every question: false stands for No, which keeps the focus on an empty required
    // field; init sets it back to false.
    bool answer = false;
    // Messages are kept but not shown, so the offscreen tests never block on a dialog; init does
    // not clear this list.
    void message(const QString &text, Icon) override { messages << text; }
    // Records the text and returns the preset answer, whatever default the caller passed.
    bool question(const QString &text, bool) override
    {
        questions << text;
        return answer;
    }
};

// Types `text` into the focused control, one key press per character.
void Type(const QString &text, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // The focus is looked up again for each character, because a keystroke can move it (a period
    // that leaves a field, a completion).
    for (const QChar c : text) {
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        // Characters outside ASCII have no key code of their own and go as Key_unknown carrying
        // only their text, which is the path the typing rule must convert.
        Qt::Key key = Qt::Key_unknown;
        // For ASCII the key code equals the uppercase character's code, so 'a' becomes Key_A and
        // '5' becomes Key_5; the text argument still carries the case that was typed.
        if (c.unicode() < 128)
            key = c == u'.' ? Qt::Key_Period : (c == u' ' ? Qt::Key_Space : Qt::Key(c.toUpper().unicode()));
        // A press and a release, with the character as the event text, which is what the form's
        // key handling reads and may replace.
        QTest::sendKeyEvent(QTest::Click, focus, key, QString(c), mods);
    }
}

// Sends a key with no text argument, for navigation keys such as Return, Tab, the arrows and
// Delete, to whatever holds the focus.
void Press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWidget *focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, key, mods);
}

// Key events and QApplication::focusWidget need an active window, so each test waits for
// activation before it types.
void ShowActive(QWidget *w)
{
    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
}

// The object name matters: the typing rule exempts a control named edUsuario, and list and combo
// names become preference keys.
QLineEdit *AddEdit(QWidget *parent, QLayout *layout, const char *name)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    layout->addWidget(e);
    return e;
}

// A form with a central panel and a vertical layout.
struct Form {
    // Declared first, so it is built before the panel is handed to it and is destroyed after the
    // other members.
    T_fm fm;
    // Created without a parent and passed to setCentralWidget in the constructor.
    QWidget *panel = new QWidget;
    QVBoxLayout *layout = new QVBoxLayout(panel);
    // The default name "fmTeste" is the group the preference tests read, as in "fmTeste/Window".
    Form(const char *name = "fmTeste")
    {
        fm.setObjectName(QString::fromLatin1(name));
        fm.setCentralWidget(panel);
    }
};

// Returns the permission bits in octal without a leading zero, e.g. mode 0600 gives "600", or
// "missing" when stat fails.
QString Mode(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("missing");
    return QString::number(st.st_mode & 0777, 8);
}

} // namespace

// Drives the form behaviour through real key events; each test builds its own form, while the
// recording interaction and the temporary folder live for the whole run.
class TstFormBehaviour : public QObject {
    Q_OBJECT

private:
    // Not owned: the object is moved into Interaction::install, and the pointer stays usable until
    // cleanupTestCase installs nullptr.
    RecordingInteraction *m_ui = nullptr;
    // Holds every preferences folder and file the tests create; it is removed when the test object
    // is destroyed.
    QTemporaryDir m_dir;

private slots:
    // One recorder serves every test, so every question the forms ask goes to it rather than to a
    // real dialog.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        auto ui = std::make_unique<RecordingInteraction>();
        m_ui = ui.get();
        Interaction::install(std::move(ui));
    }

    // Each test starts as a non-admin user with both typing rules on and No as the answer, so a
    // row that changes them leaves nothing behind.
    void init()
    {
        AppState.User.Name = QStringLiteral("MARIA");
        SetTypingFlags({true, true});
        m_ui->questions.clear();
        m_ui->answer = false;
    }

    // Preferences are closed before the recorder is removed, in case closing them still reports
    // something.
    void cleanupTestCase()
    {
        FecharPreferencias();
        Interaction::install(nullptr);
    }

    // ---- typing rule ----------------------------------------------------------------------

    void typingRule_data()
    {
        // The user name and the two typing flags are the inputs the rule depends on, together with
        // which control receives the keys.
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("upper");
        QTest::addColumn<bool>("noAccents");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");

        // Digits and the comma pass through unchanged; only letters are folded: "ação" becomes
        // "ACAO".
        QTest::newRow("both rules") << "MARIA" << "edit" << true << true << "ação 12,5" << "ACAO 12,5";
        QTest::newRow("no accents only: ç -> c") << "MARIA" << "edit" << false << true << "çé" << "ce";
        QTest::newRow("both: ç -> C") << "MARIA" << "edit" << true << true << "ç" << "C";
        // ß has no single unaccented letter, so it becomes a blank whichever case is asked for.
        QTest::newRow("ß -> blank, upper") << "MARIA" << "edit" << true << true << "aßb" << "A B";
        QTest::newRow("ß -> blank, lower") << "MARIA" << "edit" << false << true << "aßb" << "a b";
        // Each character outside Latin-1 becomes one blank, so two typed characters give two
        // blanks.
        QTest::newRow("outside Latin-1") << "MARIA" << "edit" << true << true << "ő€" << "  ";
        QTest::newRow("rules off") << "MARIA" << "edit" << false << false << "aé" << "aé";
        // The admin exemption holds whatever the case of the name: "admin" keeps "éß" too.
        QTest::newRow("ADMIN keeps accents") << "ADMIN" << "edit" << true << true << "ação" << "AÇÃO";
        QTest::newRow("admin, any case") << "admin" << "edit" << false << true << "éß" << "éß";
        // The user-name control, a password control and one marked exempt are left as typed, even
        // with both rules on.
        QTest::newRow("user name edit") << "MARIA" << "edUsuario" << true << true << "joão" << "joão";
        QTest::newRow("password edit") << "MARIA" << "password" << true << true << "sênha" << "sênha";
        QTest::newRow("exempt control") << "MARIA" << "exempt" << true << true << "a@b.com" << "a@b.com";
        // Multi-line text and the edit part of an editable combo follow the same rule as a line
        // edit.
        QTest::newRow("memo") << "MARIA" << "memo" << true << true << "pão" << "PAO";
        QTest::newRow("editable combo") << "MARIA" << "combo" << true << true << "feijão" << "FEIJAO";
    }

    // The flags and the user are set before the form is built, then the text is typed key by key
    // and read back from the control.
    void typingRule()
    {
        QFETCH(QString, user);
        QFETCH(QString, field);
        QFETCH(bool, upper);
        QFETCH(bool, noAccents);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        AppState.User.Name = user;
        SetTypingFlags({upper, noAccents});

        Form f;
        QWidget *control = nullptr;
        std::function<QString()> text;
        if (field == QLatin1String("memo")) {
            auto *m = new QPlainTextEdit(f.panel);
            f.layout->addWidget(m);
            control = m;
            text = [m] { return m->toPlainText(); };
        } else if (field == QLatin1String("combo")) {
            auto *c = new QComboBox(f.panel);
            c->setEditable(true);
            f.layout->addWidget(c);
            control = c;
            text = [c] { return c->currentText(); };
        } else {
            // Only the edUsuario row gives the control that name; every other row uses a neutral
            // name so the exemption cannot apply by accident.
            auto *e = AddEdit(f.panel, f.layout, field == QLatin1String("edUsuario") ? "edUsuario" : "edTexto");
            if (field == QLatin1String("password"))
                e->setEchoMode(QLineEdit::Password);
            // Marks this one control as exempt; the other rows leave it unmarked.
            if (field == QLatin1String("exempt"))
                SetTypingRuleExempt(e);
            control = e;
            text = [e] { return e->text(); };
        }
        // Shown before the focus is set, since focus can only land in a visible active window.
        ShowActive(&f.fm);
        control->setFocus();
        Type(typed);
        QCOMPARE(text(), expected);
    }

    // A commit string, not a key press, carries "é" here; with init's flags it must still arrive
    // as "E".
    void typingRuleComposedCharacters()
    {
        // Dead keys and input methods deliver the character as a commit string.
        Form f;
        QLineEdit *e = AddEdit(f.panel, f.layout, "edNome");
        ShowActive(&f.fm);
        e->setFocus();
        QInputMethodEvent ev;
        ev.setCommitString(QStringLiteral("é"));
        QApplication::sendEvent(e, &ev);
        QCOMPARE(e->text(), QStringLiteral("E"));
    }

    // A plain QDialog has no form base class; one install call gives it both the typing rule and
    // Return moving to the next control.
    void typingRuleInPlainDialog()
    {
        // A dialog gets the rules with one call.
        QDialog dlg;
        auto *layout = new QVBoxLayout(&dlg);
        QLineEdit *e = AddEdit(&dlg, layout, "edNome");
        QLineEdit *other = AddEdit(&dlg, layout, "edOutro");
        TFormBehaviour::install(&dlg);
        ShowActive(&dlg);
        e->setFocus();
        Type(QStringLiteral("são"));
        Press(Qt::Key_Return);
        QCOMPARE(e->text(), QStringLiteral("SAO"));
        QCOMPARE(QApplication::focusWidget(), other);
    }

    // ---- the "." key -----------------------------------------------------------------------

    void pointKey_data()
    {
        // The period is rewritten by the bound field's type: decimal comma for float, currency and
        // BCD, "/" for dates, ":" for times.
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("bound");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("real") << int(ftFloat) << true << "1.5" << "1,5";
        QTest::newRow("money") << int(ftCurrency) << true << "12.50" << "12,50";
        QTest::newRow("bcd") << int(ftBCD) << true << "0.25" << "0,25";
        QTest::newRow("comma kept") << int(ftFloat) << true << "1,5" << "1,5";
        // Both ftDate and ftDateTime turn "." into "/": "5.3.25" becomes "5/3/25".
        QTest::newRow("date") << int(ftDate) << true << "5.3.25" << "5/3/25";
        QTest::newRow("date-time") << int(ftDateTime) << true << "5.3" << "5/3";
        QTest::newRow("time") << int(ftTime) << true << "10.30" << "10:30";
        // A text field keeps the period but still gets the typing rule, so "a.b" becomes "A.B".
        QTest::newRow("text field") << int(ftString) << true << "a.b" << "A.B";
        // Without a binding the control has no field type, so the period stays even with the float
        // type given.
        QTest::newRow("unbound edit") << int(ftFloat) << false << "1.5" << "1.5";
    }

    void pointKey()
    {
        QFETCH(int, type);
        QFETCH(bool, bound);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        Form f;
        QLineEdit *e = AddEdit(f.panel, f.layout, "edValor");
        // The binding gives the field name, the caption used in questions, the type, the required
        // flag and a predicate telling whether the record is being edited.
        if (bound)
            BindField(e, TFieldBinding{QStringLiteral("Valor"), QString(), TFieldType(type), false, {}});
        ShowActive(&f.fm);
        e->setFocus();
        Type(typed);
        QCOMPARE(e->text(), expected);
    }

    // ---- Enter navigation ------------------------------------------------------------------

    void enterNavigation()
    {
        // A hidden and a disabled control sit between b and c to show that navigation skips both.
        Form f;
        QLineEdit *a = AddEdit(f.panel, f.layout, "edA");
        QLineEdit *b = AddEdit(f.panel, f.layout, "edB");
        QLineEdit *hidden = AddEdit(f.panel, f.layout, "edOculto");
        QLineEdit *disabled = AddEdit(f.panel, f.layout, "edDesabilitado");
        QLineEdit *c = AddEdit(f.panel, f.layout, "edC");
        hidden->hide();
        disabled->setEnabled(false);
        ShowActive(&f.fm);
        // Showing the form puts the focus on its first control without any key.
        QCOMPARE(QApplication::focusWidget(), a);   // the first control has the focus

        Press(Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), b);
        // The keypad Enter key counts as Return and moves on the same way.
        Press(Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(QApplication::focusWidget(), c);
        Press(Qt::Key_Return);                       // the last control wraps to the first
        QCOMPARE(QApplication::focusWidget(), a);
        Press(Qt::Key_Return, Qt::ShiftModifier);    // Shift goes back, wrapping too
        QCOMPARE(QApplication::focusWidget(), c);
        Press(Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), b);
        Press(Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), c);
        // Ctrl+Return is left to the control: the focus stays, and LastKey still reports the key.
        Press(Qt::Key_Return, Qt::ControlModifier);  // with Ctrl the key is the control's
        QCOMPARE(QApplication::focusWidget(), c);
        QCOMPARE(f.fm.LastKey(), int(Qt::Key_Return));
    }

    // Return on a field moves to the next control, except that leaving the last field before a
    // tagged button panel clicks the panel's default button.
    void enterOnButtons()
    {
        Form f;
        QLineEdit *a = AddEdit(f.panel, f.layout, "edA");
        auto *plain = new QPushButton(QStringLiteral("Outro"), f.panel);
        f.layout->addWidget(plain);
        QLineEdit *b = AddEdit(f.panel, f.layout, "edB");
        auto *buttons = new QWidget(f.panel);
        // This tag marks the widget as the form's button panel; the plain button above it is not
        // in a panel.
        buttons->setProperty(kTagProperty, kTagPainelBotoes);
        auto *row = new QHBoxLayout(buttons);
        auto *ok = new QPushButton(QStringLiteral("OK"), buttons);
        auto *cancel = new QPushButton(QStringLiteral("Cancelar"), buttons);
        row->addWidget(ok);
        row->addWidget(cancel);
        f.layout->addWidget(buttons);
        // Only the default button of the panel is clicked; Cancel is never pressed by Return.
        ok->setDefault(true);
        QSignalSpy okClicks(ok, &QPushButton::clicked);
        QSignalSpy plainClicks(plain, &QPushButton::clicked);
        ShowActive(&f.fm);

        a->setFocus();
        Press(Qt::Key_Return);                 // lands on a plain button: nothing clicked
        QCOMPARE(QApplication::focusWidget(), plain);
        QCOMPARE(plainClicks.count(), 0);
        // Return pressed on a button does not move the focus on to the next control.
        Press(Qt::Key_Return);                 // Enter on a button is the button's own
        QCOMPARE(QApplication::focusWidget(), plain);
        b->setFocus();
        Press(Qt::Key_Return);                 // the default button of the panel is clicked
        QCOMPARE(QApplication::focusWidget(), ok);
        QCOMPARE(okClicks.count(), 1);

        // Tab lands on it without clicking.
        b->setFocus();
        // Tab reaches the default button but does not click it, so the click count stays at one.
        Press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), ok);
        QCOMPARE(okClicks.count(), 1);
    }

    // ---- required fields ---------------------------------------------------------------------

    void requiredField()
    {
        // A required empty field asks before the focus leaves it, by Return or Tab, while the
        // record is being edited.
        Form f;
        QLineEdit *nome = AddEdit(f.panel, f.layout, "edNome");
        QLineEdit *next = AddEdit(f.panel, f.layout, "edFone");
        bool editing = true;
        // The predicate captures the local flag by reference, so turning it off later makes the
        // field no longer count as being edited.
        BindField(nome, TFieldBinding{QStringLiteral("Nome"), QStringLiteral("Nome do cliente"), ftString, true,
                                      [&editing] { return editing; }});
        ShowActive(&f.fm);
        nome->setFocus();

        // The question carries the caption, not the field name; with No the focus stays on the
        // field.
        Press(Qt::Key_Return);
        QCOMPARE(m_ui->questions, QStringList{QStringLiteral(
                     "Perdão, o campo \"Nome do cliente\" deve ser preenchido.\n\nVocê deseja prosseguir?")});
        QCOMPARE(QApplication::focusWidget(), nome);   // No keeps the focus there

        // Answered Yes this time, so Tab asks a second question and then lets the focus move.
        m_ui->answer = true;
        Press(Qt::Key_Tab);
        QCOMPARE(m_ui->questions.size(), 2);
        QCOMPARE(QApplication::focusWidget(), next);

        // Filled, or not being edited: no question.
        nome->setText(QStringLiteral("ANA"));
        nome->setFocus();
        Press(Qt::Key_Return);
        nome->clear();
        editing = false;
        nome->setFocus();
        Press(Qt::Key_Return);
        QCOMPARE(m_ui->questions.size(), 2);
        QCOMPARE(QApplication::focusWidget(), next);
    }

    // Both controls share one binding, so they show one field.
    void requiredFieldShownTwice()
    {
        // Two controls of one panel show the same required field: only leaving the later
        // one asks; a filled field skips the second control.
        Form f;
        QLineEdit *first = AddEdit(f.panel, f.layout, "edCodigo");
        QLineEdit *second = AddEdit(f.panel, f.layout, "edCodigo2");
        QLineEdit *after = AddEdit(f.panel, f.layout, "edDepois");
        const TFieldBinding b{QStringLiteral("Codigo"), QStringLiteral("Código"), ftString, true, {}};
        BindField(first, b);
        BindField(second, b);
        ShowActive(&f.fm);

        first->setFocus();
        // Leaving the first copy neither asks nor stops, even though the field is empty.
        Press(Qt::Key_Return);
        QVERIFY(m_ui->questions.isEmpty());
        QCOMPARE(QApplication::focusWidget(), second);
        Press(Qt::Key_Return);
        QCOMPARE(m_ui->questions.size(), 1);
        QCOMPARE(QApplication::focusWidget(), second);

        // The value is put in the first copy; Return from it skips the second copy and goes
        // straight to the control after.
        first->setText(QStringLiteral("12"));
        first->setFocus();
        Press(Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), after);
        QCOMPARE(m_ui->questions.size(), 1);
    }

    // ---- dates --------------------------------------------------------------------------------

    void dateCompletion_data()
    {
        // The reference date is 14 March 2025, so a lone day "5" becomes "5/3/2025" from that
        // date's month and year.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("expected");
        const QString fmt = QStringLiteral("dd/mm/yyyy");
        const QString mask = QStringLiteral("99/99/9999;1;_");
        QTest::newRow("day") << "5" << fmt << mask << "5/3/2025";
        QTest::newRow("day and month") << "5/4" << fmt << mask << "5/4/2025";
        // A two-digit year is left as typed, not widened to four digits.
        QTest::newRow("whole date") << "5/4/24" << fmt << mask << "5/4/24";
        // Trailing mask characters count as unfilled, so "12/__" takes the month and year as well.
        QTest::newRow("trailing signs") << "12/__" << fmt << mask << "12/3/2025";
        QTest::newRow("masked blanks") << "7//" << fmt << "00/00/0000" << "7/3/2025";
        // A day of zero gives an empty text rather than a date, as does empty input.
        QTest::newRow("zero") << "0" << fmt << mask << "";
        QTest::newRow("empty") << "" << fmt << mask << "";
        // Input that is not a day, a day and month, or a whole date is left as it was, e.g. three
        // digits with no slash or a blank inside.
        QTest::newRow("three digits, no slash") << "123" << fmt << mask << "123";
        QTest::newRow("blank inside") << "5 /4" << fmt << mask << "5 /4";
        // Completion applies only to a day-first format with a day-month-year mask; another format
        // or mask returns the text unchanged.
        QTest::newRow("month first format") << "5" << "mm/dd/yyyy" << mask << "5";
        QTest::newRow("other mask") << "5" << fmt << "9999-99-99" << "5";
    }

    void dateCompletion()
    {
        QFETCH(QString, typed);
        QFETCH(QString, format);
        QFETCH(QString, mask);
        QFETCH(QString, expected);
        // The reference date is passed in, so these rows do not depend on the day the test runs.
        QCOMPARE(CompleteDateText(typed, QDate(2025, 3, 14), format, mask), expected);
    }

    void dateFieldKeys()
    {
        Form f;
        QLineEdit *data = AddEdit(f.panel, f.layout, "edData");
        QLineEdit *hora = AddEdit(f.panel, f.layout, "edHora");
        // The time control is bound as date-time but masked as hours and minutes.
        hora->setInputMask(QStringLiteral("99:99;_"));
        BindField(data, TFieldBinding{QStringLiteral("Data"), QString(), ftDate, false, {}});
        BindField(hora, TFieldBinding{QStringLiteral("Hora"), QString(), ftDateTime, false, {}});
        ShowActive(&f.fm);
        const QDate today = QDate::currentDate();

        data->setFocus();
        Type(QStringLiteral("5"));
        // Completion happens when the focus leaves: "5" becomes the fifth of the current month and
        // year, without zero padding.
        Press(Qt::Key_Return);   // leaving completes the date
        QCOMPARE(data->text(), QStringLiteral("5/%1/%2").arg(today.month()).arg(today.year()));

        data->clear();
        data->setFocus();
        // Space on an empty date fills in today with two-digit day and month.
        Press(Qt::Key_Space);    // an empty date becomes today
        QCOMPARE(data->text(), today.toString(QStringLiteral("dd/MM/yyyy")));
        data->setText(QStringLiteral("28/02/2024"));
        // Space adds a day: 28 February 2024 becomes the 29th, since 2024 is a leap year;
        // Shift+Space twice then gives the 27th.
        Press(Qt::Key_Space);
        QCOMPARE(data->text(), QStringLiteral("29/02/2024"));
        Press(Qt::Key_Space, Qt::ShiftModifier);
        Press(Qt::Key_Space, Qt::ShiftModifier);
        QCOMPARE(data->text(), QStringLiteral("27/02/2024"));

        // The hour control's mask takes the space as a character, so it never becomes a date.
        hora->setFocus();        // the hour mask keeps its space
        hora->setCursorPosition(0);
        Press(Qt::Key_Space);
        QVERIFY(!hora->text().contains(QLatin1Char('/')));
    }

    // ---- combo boxes ---------------------------------------------------------------------------

    void comboBehaviours()
    {
        // Both typing rules are off so the case of typed letters reaches the combo unchanged and
        // the case-sensitive matching can be seen.
        SetTypingFlags({false, false});
        Form f;
        auto *cb = new QComboBox(f.panel);
        cb->setObjectName(QStringLiteral("cbPrato"));
        cb->setEditable(true);
        cb->addItems({QStringLiteral("Arroz"), QStringLiteral("Feijão"), QStringLiteral("feijoada")});
        f.layout->addWidget(cb);
        auto *fixo = new QComboBox(f.panel);
        fixo->addItems({QStringLiteral("A"), QStringLiteral("B")});
        f.layout->addWidget(fixo);
        QLineEdit *after = AddEdit(f.panel, f.layout, "edDepois");
        BindField(cb, TFieldBinding{QStringLiteral("Prato"), QString(), ftString, false, {}});
        BindField(fixo, TFieldBinding{QStringLiteral("Tipo"), QString(), ftString, false, {}});
        ShowActive(&f.fm);

        cb->setFocus();
        cb->clearEditText();
        // The match is case-sensitive: "f" completes to "feijoada", not "Feijão", and the
        // completed part stays selected so further typing replaces it.
        Type(QStringLiteral("f"));   // case-sensitive: the first entry that begins with "f"
        QCOMPARE(cb->currentText(), QStringLiteral("feijoada"));
        QCOMPARE(cb->lineEdit()->selectedText(), QStringLiteral("eijoada"));
        cb->clearEditText();
        Type(QStringLiteral("Fe"));
        QCOMPARE(cb->currentText(), QStringLiteral("Feijão"));
        QCOMPARE(cb->lineEdit()->selectedText(), QStringLiteral("ijão"));

        // Delete removes the shown entry; the one that followed becomes shown.
        Press(Qt::Key_Delete);
        QCOMPARE(cb->count(), 2);
        QCOMPARE(cb->currentText(), QStringLiteral("feijoada"));

        // A new text is kept at the top of the list when the combo is left.
        cb->clearEditText();
        Type(QStringLiteral("Batata"));
        Press(Qt::Key_Tab);
        QCOMPARE(cb->itemText(0), QStringLiteral("Batata"));
        QCOMPARE(cb->count(), 3);
        QCOMPARE(QApplication::focusWidget(), fixo);

        // A fixed list: Delete clears the choice, Down opens the list.
        fixo->setCurrentIndex(1);
        Press(Qt::Key_Delete);
        QCOMPARE(fixo->currentIndex(), -1);
        Press(Qt::Key_Down);
        QTRY_VERIFY(fixo->view()->isVisible());
        fixo->hidePopup();
        QTRY_VERIFY(!fixo->view()->isVisible());

        // Enter landing on a combo box opens its list.
        after->setFocus();
        Press(Qt::Key_Return, Qt::ShiftModifier);
        QTRY_VERIFY(fixo->view()->isVisible());
        fixo->hidePopup();
        QTRY_COMPARE(QApplication::focusWidget(), fixo);
    }

    // ---- preferences file ----------------------------------------------------------------------

    void preferencesFileName_data()
    {
        // The name joins the data source and catalog with "." and adds ".ini"; a file path keeps
        // only its file name.
        QTest::addColumn<QString>("connection");
        QTest::addColumn<QString>("expected");
        QTest::newRow("server and catalog")
            << "Provider=PostgreSQL;Data Source=srv:5432;Initial Catalog=Restaurante;User ID=u" << "srv:5432.Restaurante.ini";
        QTest::newRow("sqlite path") << "Provider=SQLite;Data Source=/var/lib/brenvo/loja.db" << "loja.db.ini";
        QTest::newRow("windows path") << "Data Source=C:\\dados\\a.mdb" << "a.mdb.ini";
        // A data source of "." is replaced by the computer name passed in, here ESTACAO1.
        QTest::newRow("dot is this computer") << "Data Source=.;Initial Catalog=X" << "ESTACAO1.X.ini";
        QTest::newRow("catalog only") << "Initial Catalog=X" << "X.ini";
        // With no data source or catalog the name falls back to "brenvo.ini".
        QTest::newRow("neither") << "Provider=SQLite" << "brenvo.ini";
        // ".." is dropped and directory parts are removed, so "../../x" only yields "x.ini".
        QTest::newRow("no path climbing") << "Data Source=..;Initial Catalog=../../x" << "x.ini";
    }

    void preferencesFileName()
    {
        QFETCH(QString, connection);
        QFETCH(QString, expected);
        // The arguments are the connection string, the computer name and the program's path.
        QCOMPARE(PreferencesFileName(connection, QStringLiteral("ESTACAO1"), QStringLiteral("/usr/bin/brenvo")),
                 expected);
    }

    // Opening preferences makes them the current ones; Preferencias returns that object until they
    // are closed.
    void preferencesRoundTrip()
    {
        const QString folder = m_dir.filePath(QStringLiteral("roundtrip"));
        QSettings *prefs = AbrirPreferencias(QStringLiteral("Provider=SQLite;Data Source=/x/loja.db"), folder);
        QVERIFY(prefs);
        QCOMPARE(Preferencias(), prefs);

        auto makeList = [](Form &f) {
            auto *lv = new QTreeWidget(f.panel);
            lv->setObjectName(QStringLiteral("lvPedidos"));
            lv->setHeaderLabels({QStringLiteral("Pedido"), QStringLiteral("Mesa"), QStringLiteral("Qtd/Un")});
            f.layout->addWidget(lv);
            return lv;
        };
        {
            Form f;
            QTreeWidget *lv = makeList(f);
            // The form is moved and resized again after showing, so the saved window must hold the
            // later 60,50,520,330.
            f.fm.move(40, 30);
            f.fm.resize(500, 320);
            ShowActive(&f.fm);
            f.fm.move(60, 50);
            f.fm.resize(520, 330);
            lv->header()->resizeSection(0, 111);
            lv->header()->resizeSection(2, 77);
            // Moving logical column 2 to the front gives the display order Qtd/Un, Pedido, Mesa.
            lv->header()->moveSection(2, 0);   // display order: Qtd/Un, Pedido, Mesa
            f.fm.WriteConfig(QStringLiteral("Filtro"), QStringLiteral("MESA 4"));
            // An empty value with the third argument true leaves no "Vazio" key, as the second
            // form checks.
            f.fm.WriteConfig(QStringLiteral("Vazio"), QString(), true);
            auto *cb = new QComboBox(f.panel);
            cb->setObjectName(QStringLiteral("cbTipo"));
            cb->addItems({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
            cb->setCurrentIndex(2);
            auto *de = new QDateEdit(QDate(2025, 4, 5), f.panel);
            de->setObjectName(QStringLiteral("deInicio"));
            // The list form stores each control's state under its object name: the combo's index 2
            // and the date.
            f.fm.WriteConfig(QList<QWidget *>{cb, de});
        }   // destroyed while shown: kept
        // A form in normal state is written as state 0 followed by x, y, width and height.
        QCOMPARE(prefs->value(QStringLiteral("fmTeste/Window")).toString(), QStringLiteral("0,60,50,520,330"));
        {
            Form f;
            QTreeWidget *lv = makeList(f);
            ShowActive(&f.fm);
            // The saved geometry and column sizes are applied by the time the form is shown.
            QVERIFY(f.fm.PositionLoaded());
            QCOMPARE(f.fm.pos(), QPoint(60, 50));
            QCOMPARE(f.fm.size(), QSize(520, 330));
            QCOMPARE(lv->header()->sectionSize(0), 111);
            QCOMPARE(lv->header()->sectionSize(2), 77);
            // Visual position 0 holds logical column 2 again, so the column order came back too.
            QCOMPARE(lv->header()->logicalIndex(0), 2);
            QCOMPARE(f.fm.ReadConfig(QStringLiteral("Filtro")), QStringLiteral("MESA 4"));
            QVERIFY(!prefs->contains(QStringLiteral("fmTeste/Vazio")));
            auto *cb = new QComboBox(f.panel);
            cb->setObjectName(QStringLiteral("cbTipo"));
            cb->addItems({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
            auto *de = new QDateEdit(f.panel);
            de->setObjectName(QStringLiteral("deInicio"));
            // Reading the list restores the combo to index 2 and the date edit to 5 April 2025.
            f.fm.ReadConfig(QList<QWidget *>{cb, de});
            QCOMPARE(cb->currentIndex(), 2);
            QCOMPARE(de->date(), QDate(2025, 4, 5));

            f.fm.showMaximized();
            QTRY_VERIFY(f.fm.isMaximized());
            f.fm.hide();   // hidden: kept, a maximised window as "2" alone
        }
        // A maximised form keeps only its state; no geometry follows the "2".
        QCOMPARE(prefs->value(QStringLiteral("fmTeste/Window")).toString(), QStringLiteral("2"));
        {
            Form f;
            ShowActive(&f.fm);
            QVERIFY(f.fm.isMaximized());
        }

        // The file on disk reads back in a new process's settings object.
        FecharPreferencias();
        QSettings again(QDir(folder).filePath(QStringLiteral("loja.db.ini")), QSettings::IniFormat);
        QCOMPARE(again.value(QStringLiteral("fmTeste/lvPedidosPedido")).toInt(), 111);
        QCOMPARE(again.value(QStringLiteral("fmTeste/Filtro")).toString(), QStringLiteral("MESA 4"));
    }

    // A dialog gets its saved position back but keeps its own size: 300x200 stays although 900x700
    // was stored.
    void dialogKeepsItsSize()
    {
        QSettings s(m_dir.filePath(QStringLiteral("dialog.ini")), QSettings::IniFormat);
        s.setValue(QStringLiteral("dlTeste/Window"), QStringLiteral("0,70,80,900,700"));
        QDialog dlg;
        dlg.setObjectName(QStringLiteral("dlTeste"));
        dlg.resize(300, 200);
        // install returns the behaviour object, through which the dialog is pointed at this
        // settings file.
        TFormBehaviour::install(&dlg)->setPreferences(&s);
        ShowActive(&dlg);
        QCOMPARE(dlg.pos(), QPoint(70, 80));
        QCOMPARE(dlg.size(), QSize(300, 200));
        dlg.move(90, 95);
        // Closing the dialog writes its new position together with the size it kept.
        dlg.reject();
        QCOMPARE(s.value(QStringLiteral("dlTeste/Window")).toString(), QStringLiteral("0,90,95,300,200"));

        // A dialog destroyed while shown keeps its position too.
        auto *heap = new QDialog;
        heap->setObjectName(QStringLiteral("dlHeap"));
        auto *layout = new QVBoxLayout(heap);
        auto *lv = new QTreeWidget(heap);
        lv->setObjectName(QStringLiteral("lvItens"));
        lv->setHeaderLabels({QStringLiteral("Item"), QStringLiteral("Qtd")});
        layout->addWidget(lv);
        TFormBehaviour::install(heap)->setPreferences(&s);
        ShowActive(heap);
        heap->move(33, 44);
        lv->header()->resizeSection(0, 123);
        delete heap;
        QCOMPARE(s.value(QStringLiteral("dlHeap/Window")).toString().section(QLatin1Char(','), 0, 2),
                 QStringLiteral("0,33,44"));
        QCOMPARE(s.value(QStringLiteral("dlHeap/lvItensItem")).toInt(), 123);
    }

    // The child form is a plain widget inside the frame, as in a child-window area.
    void nestedFormHandlesItsOwnKeys()
    {
        // A form shown inside another (a child of the frame) takes its own keys once.
        Form frame("fmFrame");
        QLineEdit *outer = AddEdit(frame.panel, frame.layout, "edFrame");
        auto *child = new T_fm(frame.panel);
        child->setObjectName(QStringLiteral("fmFilho"));
        child->setWindowFlags(Qt::Widget);   // inside the frame, as in a child-window area
        auto *cpanel = new QWidget;
        auto *clayout = new QVBoxLayout(cpanel);
        child->setCentralWidget(cpanel);
        QLineEdit *c1 = AddEdit(cpanel, clayout, "edUm");
        QLineEdit *c2 = AddEdit(cpanel, clayout, "edDois");
        AddEdit(cpanel, clayout, "edTres");
        frame.layout->addWidget(child);
        // FormSetup is counted on the outer form only.
        QSignalSpy setup(&frame.fm, &T_fm::FormSetup);
        ShowActive(&frame.fm);
        QTRY_COMPARE(setup.count(), 1);
        c1->setFocus();
        // One Return moves from c1 to c2 and not on to edTres, so the key is acted on once.
        Press(Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), c2);
        outer->setFocus();
        // The frame's own control still gets the typing rule with the child form present.
        Type(QStringLiteral("é"));
        QCOMPARE(outer->text(), QStringLiteral("E"));
        frame.fm.hide();
        frame.fm.show();
        // A short wait gives a queued setup time to run, so the count of one shows it really does
        // not repeat.
        QTest::qWait(20);
        QCOMPARE(setup.count(), 1);   // the setup runs after the first show only
    }

    // A form never shown keeps what it finds: neither closing nor an explicit savePosition writes
    // its geometry or its list's widths.
    void neverShownKeepsSavedPosition()
    {
        QSettings s(m_dir.filePath(QStringLiteral("hidden.ini")), QSettings::IniFormat);
        s.setValue(QStringLiteral("fmBandeja/Window"), QStringLiteral("0,10,20,300,200"));
        {
            Form f("fmBandeja");
            auto *lv = new QTreeWidget(f.panel);
            lv->setObjectName(QStringLiteral("lvPedidos"));
            lv->setHeaderLabels({QStringLiteral("Pedido")});
            f.layout->addWidget(lv);
            // The form is pointed at this file before it is closed and asked to save.
            f.fm.SetPreferences(&s);
            f.fm.move(500, 500);
            f.fm.resize(640, 480);
            f.fm.hide();
            f.fm.close();
            f.fm.behaviour()->savePosition();
        }
        QCOMPARE(s.value(QStringLiteral("fmBandeja/Window")).toString(), QStringLiteral("0,10,20,300,200"));
        QVERIFY(!s.contains(QStringLiteral("fmBandeja/lvPedidosPedido")));
    }

    // A umask of 022 would leave 755 folders and 644 files, so the expected 700 and 600 come from
    // the preferences code itself.
    void preferencesArePrivate()
    {
        const mode_t old = ::umask(022);
        const QString folder = m_dir.filePath(QStringLiteral("private/~bv_brenvo"));
        QSettings *prefs = AbrirPreferencias(QStringLiteral("Data Source=srv;Initial Catalog=A"), folder);
        QVERIFY(prefs);
        prefs->setValue(QStringLiteral("fm/x"), 1);
        // Writing creates the file, so its permission bits can be read.
        GravarPreferencias(prefs);
        QCOMPARE(Mode(folder), QStringLiteral("700"));
        QCOMPARE(Mode(prefs->fileName()), QStringLiteral("600"));
        const QString file = prefs->fileName();
        FecharPreferencias();

        // Loosened by hand: tightened again on the next opening.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
        QVERIFY(AbrirPreferencias(QStringLiteral("Data Source=srv;Initial Catalog=A"), folder));
        QCOMPARE(Mode(folder), QStringLiteral("700"));
        QCOMPARE(Mode(file), QStringLiteral("600"));
        FecharPreferencias();
        ::umask(old);

        // A folder that is a link to somewhere else is refused: no preferences at all.
        const QString link = m_dir.filePath(QStringLiteral("link"));
        // A folder reached through a symbolic link is refused, and no preferences are current
        // afterwards.
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("private")), link));
        QVERIFY(!AbrirPreferencias(QStringLiteral("Data Source=srv;Initial Catalog=A"), link));
        QVERIFY(!Preferencias());
        FecharPreferencias();
        // So is a preferences file that is a link.
        const QString folder2 = m_dir.filePath(QStringLiteral("private2"));
        QVERIFY(QDir().mkpath(folder2));
        // A preferences file that is itself a link is refused even inside a real folder.
        QVERIFY(QFile::link(file, QDir(folder2).filePath(QStringLiteral("srv.A.ini"))));
        QVERIFY(!AbrirPreferencias(QStringLiteral("Data Source=srv;Initial Catalog=A"), folder2));
        FecharPreferencias();
    }

    // The file has an unclosed section header and control bytes; on opening it is renamed with
    // ".invalido" added and an empty set of settings starts.
    void malformedPreferences()
    {
        const QString folder = m_dir.filePath(QStringLiteral("malformed"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = QDir(folder).filePath(QStringLiteral("srv.B.ini"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[fmTeste\nWindow=0,1,2\n\x01\xff garbage");
        }
        QSettings *prefs = AbrirPreferencias(QStringLiteral("Data Source=srv;Initial Catalog=B"), folder);
        QVERIFY(prefs);   // set aside and started afresh
        QVERIFY(QFile::exists(path + QStringLiteral(".invalido")));
        QVERIFY(prefs->allKeys().isEmpty());

        // Bad values are ignored; the designed layout stays.
        prefs->setValue(QStringLiteral("fmTeste/Window"), QStringLiteral("0,abc,20,x,1"));
        prefs->setValue(QStringLiteral("fmTeste/lvPedidosPedido"), QStringLiteral("larga"));
        prefs->setValue(QStringLiteral("fmTeste/lvPedidosMesa"), -5);
        prefs->setValue(QStringLiteral("fmTeste/lvPedidos~Ordem"), QStringLiteral("1 1"));
        {
            Form f;
            auto *lv = new QTreeWidget(f.panel);
            lv->setObjectName(QStringLiteral("lvPedidos"));
            lv->setHeaderLabels({QStringLiteral("Pedido"), QStringLiteral("Mesa")});
            // The last column does not stretch, so its designed width of 60 can be compared
            // exactly.
            lv->header()->setStretchLastSection(false);
            f.layout->addWidget(lv);
            lv->header()->resizeSection(0, 90);
            lv->header()->resizeSection(1, 60);
            f.fm.resize(400, 300);
            ShowActive(&f.fm);
            QCOMPARE(f.fm.size(), QSize(400, 300));
            QCOMPARE(lv->header()->sectionSize(0), 90);
            QCOMPARE(lv->header()->sectionSize(1), 60);
            QCOMPARE(lv->header()->logicalIndex(0), 0);
        }
        // The shown form wrote good values over the bad ones.
        QCOMPARE(prefs->value(QStringLiteral("fmTeste/lvPedidosPedido")).toInt(), 90);
        FecharPreferencias();
    }
};

// The runner creates the QApplication the widget tests need before running every slot above.
QTEST_MAIN(TstFormBehaviour)
#include "tst_formbehaviour.moc"
