/*
 * Runs SQL text typed by an administrator against the default connection and fills a read-only
 * grid with the rows of queries. It also keeps a small history of texts in the form's preferences.
 * The constructor builds the widgets, restores the last memo and then the history. buOKClick
 * splits the text into batches and hands each one to runBatch; saveHistory is called only after
 * every batch has run. The memo and each history entry are stored as one comma-separated line:
 * LinesToText writes it and TextToLines reads it back. Abrir asks for the password through a
 * replaceable prompt function held in a function-local static.
 */
#include "gui/tools/fmdlsql.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/sqlbatch.h"
#include "core/security/audit.h"
#include "core/security/rights.h"
#include "core/ui/interaction.h"
#include "core/util/connstr.h"
#include "core/util/errors.h"
#include "core/util/plural.h"
#include "gui/forms/formbehaviour.h"
#include "gui/forms/preferences.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// Upper bound on stored texts. loadHistory reads at most this many SQLn keys. saveHistory trims
// the list to this size and rewrites all 13 slots, so higher slots that are no longer used are
// written empty.
constexpr int kHistorySize = 13;

// Returns the prompt by reference so that setPasswordPrompt can replace it. The static lives as
// long as the program, so a replacement stays in effect for every later Abrir.
std::function<bool(QWidget *, QString &)> &PasswordPrompt()
{
    static std::function<bool(QWidget *, QString &)> prompt = [](QWidget *parent, QString &password) {
        bool ok = false;
        password = QInputDialog::getText(parent, QStringLiteral("SQL"), QStringLiteral("Confirme a sua senha:"),
                                         QLineEdit::Password, QString(), &ok);
        // False when the user cancels the box, and Abrir then returns without opening the console.
        return ok;
    };
    return prompt;
}

// The memo's lines in comma-separated form, quoted where needed (and back).
QString LinesToText(const QStringList &lines)
{
    QStringList out;
    for (const QString &l : lines) {
        // A line is quoted when it holds a comma or a quote, has a space at either end, or is
        // empty; inner quotes are doubled. Example: lines {select 1, a,b} give select 1,"a,b". An
        // empty line gives "" so that it survives the split back.
        if (l.contains(QLatin1Char(',')) || l.contains(QLatin1Char('"')) || l.startsWith(QLatin1Char(' ')) ||
            l.endsWith(QLatin1Char(' ')) || l.isEmpty())
            out << QLatin1Char('"') + QString(l).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
        else
            out << l;
    }
    return out.join(QLatin1Char(','));
}

// Reverses LinesToText. A comma outside quotes ends a line, and a doubled quote inside quotes
// gives one quote. Example: select 1,"a,b" yields {select 1, a,b}.
QStringList TextToLines(const QString &text)
{
    QStringList out;
    QString cur;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // A doubled quote keeps one quote and skips the second. A single quote closes the
                // quoted part.
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    cur += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cur += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            out << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last line has no comma after it, so it is appended here. For the same reason an empty
    // text gives one empty line, never an empty list.
    out << cur;
    return out;
}

} // namespace

void T_fmDLSQL::setPasswordPrompt(std::function<bool(QWidget *, QString &)> prompt)
{
    PasswordPrompt() = std::move(prompt);
}

T_fmDLSQL::T_fmDLSQL(QWidget *parent) : T_dl(parent)
{
    setObjectName(QStringLiteral("T_fmDLSQL"));
    setWindowTitle(QStringLiteral("SQL"));
    CloseAfterOK = false;
    auto *lay = new QVBoxLayout(pnCampos);
    lay->setContentsMargins(8, 8, 8, 4);
    lbConexao = new QLabel(QStringLiteral("Conexão:"), pnCampos);
    lbConexao->setObjectName(QStringLiteral("lbConexao"));
    cbSQL = new QComboBox(pnCampos);
    cbSQL->setObjectName(QStringLiteral("cbSQL"));
    meSQL = new QPlainTextEdit(pnCampos);
    meSQL->setObjectName(QStringLiteral("meSQL"));
    meSQL->setLineWrapMode(QPlainTextEdit::NoWrap);
    meSQL->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    SetTypingRuleExempt(meSQL);
    dbgrResultado = new QTableView(pnCampos);
    dbgrResultado->setObjectName(QStringLiteral("dbgrResultado"));
    dbgrResultado->setEditTriggers(QAbstractItemView::NoEditTriggers);   // the result is only read
    m_result = new QStandardItemModel(this);
    dbgrResultado->setModel(m_result);
    auto *lbSQL = new QLabel(QStringLiteral("&SQL:"), pnCampos);
    lbSQL->setBuddy(meSQL);
    lay->addWidget(lbConexao);
    lay->addWidget(cbSQL);
    lay->addWidget(lbSQL);
    lay->addWidget(meSQL, 1);
    lay->addWidget(new QLabel(QStringLiteral("Resultado:"), pnCampos));
    lay->addWidget(dbgrResultado, 2);
    resize(720, 560);

    if (TConnection *c = DefaultConnection()) {
        // The place only: never the user or the password of the connection string.
        const QString cs = c->connectionString();
        QStringList place;
        for (const char *key : {"Data Source", "Initial Catalog"}) {
            // A key missing from the connection string is simply left out. Example: with the
            // values srv and db the label reads Conexão: srv\db.
            const QString v = ConnectionStringValue(cs, QString::fromLatin1(key));
            if (!v.isEmpty())
                place << v;
        }
        lbConexao->setText(QStringLiteral("Conexão: ") + place.join(QLatin1Char('\\')));
    }
    // The memo is the entry saveHistory wrote under the editor's object name. It is restored
    // before loadHistory because loadHistory fills the editor with the newest history entry only
    // when the editor is still empty.
    const QString memo = ReadConfigText(prefs(), behaviour()->section(), meSQL->objectName());
    if (!memo.isEmpty())
        meSQL->setPlainText(TextToLines(memo).join(QLatin1Char('\n')));
    loadHistory();
    // activated fires only on the user's choice. The index matches m_history because loadHistory
    // adds the items in the same order.
    connect(cbSQL, &QComboBox::activated, this, [this](int i) {
        if (i >= 0 && i < m_history.size())
            meSQL->setPlainText(TextToLines(m_history[i]).join(QLatin1Char('\n')));
    });
}

QSettings *T_fmDLSQL::prefs() const
{
    return behaviour()->preferences();
}

void T_fmDLSQL::loadHistory()
{
    m_history.clear();
    const QString section = behaviour()->section();
    // Empty entries are skipped, so a combo index always matches m_history rather than the stored
    // slot number.
    const int count = ReadConfigInteger(prefs(), section, QStringLiteral("SQL"), 0);
    for (int i = 0; i < qMin(count, kHistorySize); ++i) {
        const QString e = ReadConfigText(prefs(), section, QStringLiteral("SQL%1").arg(i));
        if (!e.isEmpty())
            m_history << e;
    }
    cbSQL->clear();
    for (const QString &e : std::as_const(m_history))
        cbSQL->addItem(TextToLines(e).join(QLatin1Char(' ')).simplified());
    cbSQL->setEnabled(!m_history.isEmpty());
    if (!m_history.isEmpty()) {
        // The newest entry is last, so it is the one shown selected.
        cbSQL->setCurrentIndex(int(m_history.size()) - 1);
        if (meSQL->toPlainText().isEmpty())
            meSQL->setPlainText(TextToLines(m_history.last()).join(QLatin1Char('\n')));
    }
}

void T_fmDLSQL::saveHistory(const QString &entry)
{
    // Removing copies of the entry first means that running an older text again moves it to the
    // end instead of storing it twice. The list is then cut to 12 entries, so the appended entry
    // makes 13.
    m_history.removeAll(entry);
    while (m_history.size() > kHistorySize - 1)
        m_history.removeFirst();
    m_history << entry;
    const QString section = behaviour()->section();
    WriteConfig(prefs(), section, QStringLiteral("SQL"), int(m_history.size()));
    for (int i = 0; i < kHistorySize; ++i)
        WriteConfig(prefs(), section, QStringLiteral("SQL%1").arg(i), i < m_history.size() ? m_history[i] : QString(), true);
    WriteConfig(prefs(), section, meSQL->objectName(), entry, true);
    if (QSettings *s = prefs())
        GravarPreferencias(s);
    // The editor's exact text, line breaks included, is kept across loadHistory and put back
    // afterwards.
    const QString memo = meSQL->toPlainText();
    loadHistory();
    meSQL->setPlainText(memo);
}

int T_fmDLSQL::resultRows() const
{
    return m_result->rowCount();
}

void T_fmDLSQL::runBatch(const QString &batch)
{
    TConnection *c = DefaultConnection();
    if (!c || !c->isOpen())
        throw EBrenvo(QStringLiteral("Não há conexão com o banco de dados."));
    // On SQLite the batch is cut further into single statements. Other dialects run the whole
    // batch as one exec.
    const QStringList statements = c->dialect() == dbSQLite ? SplitSqlStatements(batch) : QStringList{batch};
    qint64 affected = 0;
    bool changes = false;
    for (const QString &statement : statements) {
        // The audit row is written before the statement runs, so a statement that fails is
        // recorded too.
        RegistrarAuditoria(QStringLiteral("SQL"), QStringLiteral("Execução"), statement);
        QSqlQuery q(c->database());
        q.setForwardOnly(true);
        // The first failure stops this batch and the rest of the text. Statements that ran before
        // it stay executed.
        if (!q.exec(statement))
            throw EBrenvo(q.lastError().text().trimmed());
        if (q.isSelect()) {
            const QSqlRecord rec = q.record();
            // Each query clears the model, so when a text holds several queries the grid shows the
            // rows of the last one.
            m_result->clear();
            QStringList titles;
            for (int i = 0; i < rec.count(); ++i)
                titles << rec.fieldName(i);
            m_result->setHorizontalHeaderLabels(titles);
            while (q.next()) {
                QList<QStandardItem *> row;
                for (int i = 0; i < rec.count(); ++i) {
                    const QVariant v = q.value(i);
                    auto *item = new QStandardItem(v.isNull() ? QString() : v.toString());
                    item->setEditable(false);
                    row << item;
                }
                m_result->appendRow(row);
            }
            dbgrResultado->resizeColumnsToContents();
        } else {
            changes = true;
            // numRowsAffected can be -1 when the driver cannot tell. qMax keeps such a statement
            // from lowering the sum.
            affected += qMax(0, q.numRowsAffected());
        }
    }
    // The message appears only when at least one statement that is not a query ran. The count is
    // per batch, so every batch with changes shows its own message.
    if (changes)
        Interaction::current().message(PluralTemplate(QStringLiteral("Sucesso!\nFo+i*ram afetado*s %c registro*s."),
                                                      QLatin1Char(';'), affected));
}

void T_fmDLSQL::buOKClick()
{
    okLogic();
    const QString text = meSQL->toPlainText();
    if (text.trimmed().isEmpty())
        throw EBrenvo(QStringLiteral("Por favor, informe um texto sql."));
    // Cleared first, so a text without a query, or a failure, leaves the grid empty instead of
    // showing the previous result.
    m_result->clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        for (const QString &batch : SplitGoBatches(text))
            runBatch(batch);
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;   // the batches before stay run; the history keeps only what ran whole
    }
    QApplication::restoreOverrideCursor();
    // Stored as one comma-separated line so that a text of several lines fits in one settings key.
    saveHistory(LinesToText(text.split(QLatin1Char('\n'))));
}

void T_fmDLSQL::Abrir(QWidget *parent)
{
    // A non-administrator is refused before the password is asked.
    if (!AppState.User.SA)
        RaiseUserError(QStringLiteral("somente um administrador pode abrir o console SQL."));
    QString password;
    if (!PasswordPrompt()(parent, password))
        return;
    ConferirSenhaEDireito(QString(), AppState.User.Name, password);
    // A modal dialog on the stack, destroyed when exec returns.
    T_fmDLSQL dlg(parent);
    dlg.exec();
}
