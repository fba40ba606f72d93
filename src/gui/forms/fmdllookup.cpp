/*
 * Opens a lookup dialog that queries one table, shows the rows in a grid through TLookupModel and
 * returns the chosen row's result fields. prepare reads the table's catalogue (field spellings,
 * text sizes, primary key) and runs the first search. Each edit of the search box then either
 * narrows the rows already read with a dataset filter function or calls runServerQuery, which
 * builds SQL only from catalogue-checked names and binds the typed pattern; buildColumns then
 * sizes the grid. AbrirLookup sets the properties, prepares, takes a lone row without showing
 * anything, and a static constructor installs it as the F9 opener of lookup combos.
 */
#include "gui/forms/fmdllookup.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/recordset.h"
#include "core/db/searchtext.h"
#include "core/db/sqltext.h"
#include "core/security/rights.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"
#include "gui/forms/datasource.h"
#include "gui/forms/ds.h"
#include "gui/forms/formbehaviour.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QBoxLayout>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QThread>

namespace {

// A function-local static holding the test runner; while it is empty AbrirLookup falls back to
// exec().
std::function<int(T_fmDLLookup *)> &Runner()
{
    static std::function<int(T_fmDLLookup *)> runner;
    return runner;
}

// Splits a ';' list, drops empty parts and trims the rest: "A; B;;C" gives A, B, C.
QStringList SplitFields(const QString &names)
{
    QStringList out;
    for (const QString &n : names.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        out << n.trimmed();
    return out;
}

// "T.Campo DESC" -> "Campo"
QString BareField(QString f)
{
    // chop(5) removes exactly " DESC", and the prefix goes up to the last dot, so "s.T.Campo desc"
    // also gives "Campo".
    f = f.trimmed();
    if (f.endsWith(QLatin1String(" DESC"), Qt::CaseInsensitive))
        f.chop(5);
    const int dot = f.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        f = f.mid(dot + 1);
    return f.trimmed();
}

// The space is required: "Nome desc" is descending, "NomeDESC" is not.
bool Descending(const QString &f)
{
    return f.trimmed().endsWith(QLatin1String(" DESC"), Qt::CaseInsensitive);
}

} // namespace

// The rows of the lookup query in the display fields' order, alternating greys and the
// light-yellow current row of the framework's grids.
class TLookupModel : public QAbstractTableModel {
public:
    // field is the column index in the query (-1 when unresolved); numeric right-aligns the cell
    // and formats decimals.
    struct Column {
        int field = -1;
        QString title;
        bool numeric = false;
    };
    explicit TLookupModel(QObject *parent) : QAbstractTableModel(parent) {}
    // The model does not own the dataset; rows are whatever the dataset's recordCount reports
    // after its filter.
    void setData(TDataSet *ds, const QList<Column> &columns)
    {
        beginResetModel();
        m_ds = ds;
        m_columns = columns;
        endResetModel();
    }
    // A reset with the same data, so views reread rowCount after the dataset's filter or rows
    // change.
    void refresh()
    {
        beginResetModel();
        endResetModel();
    }
    int rowCount(const QModelIndex &p = QModelIndex()) const override { return p.isValid() || !m_ds ? 0 : m_ds->recordCount(); }
    int columnCount(const QModelIndex &p = QModelIndex()) const override { return p.isValid() ? 0 : int(m_columns.size()); }
    QVariant data(const QModelIndex &i, int role) const override
    {
        if (!m_ds || !i.isValid())
            return QVariant();
        const Column &c = m_columns[i.column()];
        if (role == Qt::DisplayRole) {
            const QVariant v = m_ds->rowValue(i.row(), c.field);
            if (DbIsNull(v))
                return QString();
            // Doubles, or numeric texts holding a dot, show two decimals in Brazilian style
            // (1234.5 becomes "1.234,50"); whole numbers show as plain text, so 42 stays "42".
            if (c.numeric && (v.typeId() == QMetaType::Double || DbToText(v).contains(QLatin1Char('.'))))
                return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(DbToDouble(v), 'f', 2);
            return DbToText(v);
        }
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue((c.numeric ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        if (role == Qt::BackgroundRole)
            return i.row() % 2 ? TDBGrid::oddRowColor() : TDBGrid::evenRowColor();
        return QVariant();
    }
    QVariant headerData(int s, Qt::Orientation o, int role) const override
    {
        // Only horizontal display headers have text; the bound check covers sections beyond the
        // column list.
        if (role != Qt::DisplayRole || o != Qt::Horizontal || s >= m_columns.size())
            return QVariant();
        return m_columns[s].title;
    }

private:
    TDataSet *m_ds = nullptr;
    QList<Column> m_columns;
};

void SetLookupRunner(std::function<int(T_fmDLLookup *)> runner)
{
    Runner() = std::move(runner);
}

// Puts the search box above the grid in pnCampos and inserts the extra buttons in front of the
// base dialog's own buttons; every handler runs inside guarded.
T_fmDLLookup::T_fmDLLookup(QWidget *owner) : T_dl(owner)
{
    setObjectName(QStringLiteral("T_fmDLLookup"));
    setWindowTitle(QStringLiteral("Localizar"));
    auto *lay = new QVBoxLayout(pnCampos);
    lay->setContentsMargins(8, 8, 8, 4);
    edLookup = new QLineEdit(pnCampos);
    edLookup->setObjectName(QStringLiteral("edLookup"));
    SetTypingRuleExempt(edLookup);
    grLookup = new QTableView(pnCampos);
    grLookup->setObjectName(QStringLiteral("grLookup"));
    grLookup->setSelectionBehavior(QAbstractItemView::SelectRows);
    grLookup->setSelectionMode(QAbstractItemView::SingleSelection);
    grLookup->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grLookup->verticalHeader()->setVisible(false);
    grLookup->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    QPalette pal = grLookup->palette();
    // Selected text keeps the normal text colour, so only the background marks the current row.
    pal.setColor(QPalette::Highlight, TDBGrid::selectionColor());
    pal.setColor(QPalette::HighlightedText, pal.color(QPalette::Text));
    grLookup->setPalette(pal);
    m_model = new TLookupModel(this);
    grLookup->setModel(m_model);
    lay->addWidget(edLookup);
    lay->addWidget(grLookup, 1);

    lbProgresso = new QLabel(pnBotoes);
    buNovo = new QPushButton(QStringLiteral("Novo"), pnBotoes);
    buNovo->setObjectName(QStringLiteral("buNovo"));
    buEditar = new QPushButton(QStringLiteral("Editar"), pnBotoes);
    buEditar->setObjectName(QStringLiteral("buEditar"));
    buVisualizar = new QPushButton(QStringLiteral("Visualizar"), pnBotoes);
    buVisualizar->setObjectName(QStringLiteral("buVisualizar"));
    // Hidden; when shown it runs the same handler as Editar.
    buVisualizar->hide();
    // The buttons are only placed when the base bar uses a box layout; otherwise they stay out of
    // any layout.
    if (auto *bl = qobject_cast<QBoxLayout *>(pnBotoes->layout())) {
        bl->insertWidget(0, lbProgresso);
        bl->insertWidget(1, buNovo);
        bl->insertWidget(2, buEditar);
        bl->insertWidget(3, buVisualizar);
    }
    connect(edLookup, &QLineEdit::textChanged, this, [this](const QString &t) { guarded([&] { edLookupChange(t); }); });
    connect(grLookup, &QTableView::doubleClicked, this, [this] { guarded([this] { buOKClick(); }); });
    connect(buNovo, &QPushButton::clicked, this, [this] { guarded([this] { buNovoClick(); }); });
    connect(buEditar, &QPushButton::clicked, this, [this] { guarded([this] { buEditarClick(); }); });
    connect(buVisualizar, &QPushButton::clicked, this, [this] { guarded([this] { buEditarClick(); }); });
    resize(500, 360);
}

T_fmDLLookup::~T_fmDLLookup() = default;

// Matches either the database or the schema spelling, ignoring case, and returns the quoted
// database spelling; an unknown name throws, so no unchecked name reaches the SQL text.
QString T_fmDLLookup::sqlName(const QString &field) const
{
    const QString bare = BareField(field);
    for (int i = 0; i < m_catalogFields.size(); ++i)
        if (m_catalogFields[i].compare(bare, Qt::CaseInsensitive) == 0 || m_catalogNames[i].compare(bare, Qt::CaseInsensitive) == 0)
            return QuoteSqlIdentifier(m_catalogFields[i]);
    throw EBrenvo(QStringLiteral("Campo \"%1\" não encontrado.").arg(bare));
}

bool T_fmDLLookup::queryOpen() const
{
    return m_query && m_query->active();
}

// Counts the rows left after the local filter, not the rows read.
int T_fmDLLookup::rowCount() const
{
    return queryOpen() ? m_query->recordCount() : 0;
}

// The order matters: connection, default display fields and catalogue first, since the search
// needs them; m_prepared is set before the first search because edLookupChange ignores everything
// until then.
void T_fmDLLookup::prepare()
{
    if (!Connection)
        Connection = DefaultConnection();
    if (!Connection)
        throw EBrenvo(QStringLiteral("Não há conexão com o banco de dados."));
    if (DisplayFields.trimmed().isEmpty())
        DisplayFields = ResultFields;
    const TTableCatalog cat = ReadTableCatalog(Connection, TableName);
    m_sqlTable = cat.table;
    m_primaryKey = cat.primaryKey;
    m_catalogFields.clear();
    m_catalogNames.clear();
    m_catalogSizes.clear();
    for (const TFieldInfo &f : cat.fields) {
        m_catalogFields << f.sqlName;
        m_catalogNames << f.name;
        m_catalogSizes << f.size;
    }
    // The buttons follow the rights of the dataset dialog's class.
    const int rights = _dsClass.isNull() ? 0 : PermissoesDoFormulario(_dsClass.className);
    buNovo->setVisible(rights & pmAdicionar);
    buEditar->setVisible(rights & pmModificar);
    if (KeyField.isEmpty())
        edLookup->hide();
    if (DisplayControl)
        if (auto *e = qobject_cast<QLineEdit *>(DisplayControl.data())) {
            edLookup->setFont(e->font());
            grLookup->setFont(e->font());
        }
    m_prepared = true;
    // Without a key field there is no search box, so every row matching Condition is read at once.
    if (KeyField.isEmpty()) {
        runServerQuery(QString());
    } else {
        // The blocker keeps setText from firing the change handler; the direct call then runs
        // exactly one search, even when KeyValue is empty and the text would not change.
        const QSignalBlocker block(edLookup);
        edLookup->setText(KeyValue);
        edLookupChange(KeyValue);
    }
}

// Selects the result fields plus any display field not already among them, orders by the display
// fields with their DESC kept, and restricts by Condition and the key pattern.
void T_fmDLLookup::runServerQuery(const QString &typed)
{
    QStringList result;
    for (const QString &f : SplitFields(ResultFields))
        result << sqlName(f);
    QStringList order;
    for (const QString &f : SplitFields(DisplayFields))
        order << sqlName(f) + (Descending(f) ? QStringLiteral(" DESC") : QString());
    // The display fields are read too, so that the grid can show them.
    QStringList select = result;
    for (const QString &f : SplitFields(DisplayFields))
        if (!select.contains(sqlName(f)))
            select << sqlName(f);
    const QString pattern = TypedSearchPattern(typed);
    // A key condition is added only for a non-empty text whose pattern is not "%" alone, since
    // that would match every row anyway.
    const bool keyFilter = !KeyField.isEmpty() && !typed.isEmpty() && pattern != QLatin1String("%");
    const QString cond = Condition.trimmed();
    QStringList sql;
    sql << QStringLiteral("SELECT ") + select.join(QStringLiteral(", "));
    sql << QStringLiteral("FROM ") + QuoteSqlIdentifier(m_sqlTable);
    QVariantList values;
    // A Condition ending in AND goes first and takes the key condition (or 1 = 1) as its right
    // side: "Ativo = 1 AND" gives "WHERE Ativo = 1 AND (key…)"; otherwise it follows, as "WHERE
    // (key…) AND (Ativo = 1)".
    if (!cond.isEmpty() || keyFilter) {
        sql << QStringLiteral("WHERE");
        const bool endsWithAnd = cond.endsWith(QLatin1String("AND"), Qt::CaseInsensitive);
        if (endsWithAnd)
            sql << cond;
        if (keyFilter) {
            sql << QLatin1Char('(') + FoldedLikeSql(Connection->dialect(), sqlName(KeyField)) + QLatin1Char(')');
            values << pattern;
        } else {
            // Keeps the WHERE valid when only Condition is present.
            sql << QStringLiteral("1 = 1");
        }
        if (!cond.isEmpty() && !endsWithAnd) {
            sql << QStringLiteral("AND");
            sql << QLatin1Char('(') + cond + QLatin1Char(')');
        }
    }
    if (!order.isEmpty())
        sql << QStringLiteral("ORDER BY ") + order.join(QStringLiteral(", "));
    m_lastSql = sql.join(QLatin1Char('\n'));
    // Stored folded, so later typing is compared with it ignoring case and accents.
    m_criteria = FoldSearchText(typed);
    // The dataset is made once and reused; filtering stays on so local narrowing can plug in a
    // function.
    if (!m_query) {
        m_query = std::make_unique<TDataSet>(Connection);
        m_query->setFiltered(true);   // the local narrowing is a filter function
    }
    // The previous narrowing is dropped before the new SQL, or it would hide rows of the new
    // result.
    m_query->close();
    m_query->setFilterFunction(nullptr);
    m_query->setSQL(m_lastSql);
    m_query->setParamValues(values);
    // The cursor is restored on both paths; a failed open is rethrown after it.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        m_query->open();
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
    // Counted only after a successful open.
    ++m_serverQueries;
    buildColumns();
    // Users other than administrators wait a little more the more rows they read.
    if (!AppState.User.SA)
        pause(isActiveWindow() ? int(m_query->recordCount() * 0.333) : m_query->recordCount() / 10);
}

// Sleeps on the calling thread in slices of at most 20 ms until ms have passed, so the event loop
// does not run meanwhile; 45 ms sleeps 20, 20 and about 5.
void T_fmDLLookup::pause(int ms)
{
    if (ms <= 0)
        return;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QThread::msleep(qMin<qint64>(20, ms - t.elapsed()));
}

// Display fields that the query does not read are skipped, but titles still come from
// DisplayFieldNames by the display field's position, not the grid column's.
void T_fmDLLookup::buildColumns()
{
    QList<TLookupModel::Column> cols;
    const QStringList names = SplitFields(DisplayFieldNames);
    const QStringList display = SplitFields(DisplayFields);
    QList<int> widths;
    for (int k = 0; k < display.size(); ++k) {
        const QString bare = BareField(display[k]);
        TLookupModel::Column c;
        c.field = queryField(bare);
        if (c.field < 0)
            continue;
        // By default the title is the field's schema spelling, or the bare name when the catalogue
        // lacks it.
        int idx = m_catalogFields.indexOf(m_query->fieldNames().value(c.field));
        c.title = idx >= 0 ? m_catalogNames[idx] : bare;
        int width = 0;
        // "Descrição:\"DW=40\"" gives the title "Descrição" and a width of 40 characters; other
        // keys, and a DW that is not a positive number, are ignored.
        if (k < names.size()) {
            const QString spec = names[k];
            const int colon = spec.indexOf(QLatin1Char(':'));
            c.title = colon >= 0 ? spec.left(colon) : spec;
            if (colon >= 0) {
                QString opts = spec.mid(colon + 1).trimmed();
                if (opts.startsWith(QLatin1Char('"')) && opts.endsWith(QLatin1Char('"')) && opts.size() >= 2)
                    opts = opts.mid(1, opts.size() - 2);
                for (const QString &o : opts.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
                    const int eq = o.indexOf(QLatin1Char('='));
                    if (eq < 0)
                        continue;
                    const QString key = o.left(eq).trimmed().toUpper();
                    const QString val = o.mid(eq + 1);
                    bool ok = false;
                    const int n = val.toInt(&ok);
                    if (key == QLatin1String("DW") && ok && n > 0)
                        width = n;
                }
            }
        }
        // Numbers get 12 characters; nothing is wider than 60.
        bool numeric = true;
        // A column is numeric when every one of its first 20 values is null, integer, big integer
        // or double; an empty result never counts as numeric.
        for (int r = 0; r < qMin(m_query->recordCount(), 20) && numeric; ++r) {
            const QVariant v = m_query->rowValue(r, c.field);
            numeric = DbIsNull(v) || v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong ||
                      v.typeId() == QMetaType::Double;
        }
        c.numeric = numeric && m_query->recordCount() > 0;
        if (width == 0) {
            const int at = m_catalogFields.indexOf(m_query->fieldNames().value(c.field));
            const int size = at >= 0 ? m_catalogSizes.value(at) : 0;
            // Text columns take the larger of title length + 2 and the field's size, or 20 when
            // the size is unknown: "Nome" with size 0 gives 20; a size of 100 is capped to 60
            // below.
            width = c.numeric ? 12 : qMax(int(c.title.size()) + 2, size > 0 ? size : 20);
        }
        widths << qMin(width, 60);
        cols << c;
    }
    m_model->setData(m_query.get(), cols);
    // Widths are in characters and become pixels through the grid font's average character width.
    const int charW = grLookup->fontMetrics().averageCharWidth();
    for (int i = 0; i < widths.size(); ++i)
        grLookup->setColumnWidth(i, widths[i] * charW);
    // The first row becomes current so Enter or OK takes it without a click.
    if (m_model->rowCount() > 0)
        grLookup->setCurrentIndex(m_model->index(0, 0));
}

void T_fmDLLookup::edLookupChange(const QString &text)
{
    if (!m_prepared)
        return;
    // "+" alone never searches; it only creates a record when Novo is visible and enabled.
    if (text == QLatin1String("+")) {
        if (buNovo->isVisible() && buNovo->isEnabled())
            buNovoClick();
        return;
    }
    const QString folded = FoldSearchText(text);
    // After the server read "ca", typing "cas" narrows locally, while going back to "c" no longer
    // extends "ca" and asks the server again; after an unfiltered read m_criteria is empty, so any
    // text without wildcards narrows locally.
    if (queryOpen() && !KeyField.isEmpty() && !HasTypedWildcard(text) && folded.startsWith(m_criteria)) {
        // The rows already read hold every answer: narrow them here.
        const int keyIndex = queryField(KeyField);
        // An empty text, or a key field the query lacks, shows every row read.
        if (folded.isEmpty() || keyIndex < 0) {
            m_query->setFilterFunction(nullptr);
        } else {
            m_query->setFilterFunction([keyIndex, folded](const QVariantList &row) {
                return FoldSearchText(DbToText(row.value(keyIndex))).startsWith(folded);
            });
        }
        m_model->refresh();
        if (m_model->rowCount() > 0)
            grLookup->setCurrentIndex(m_model->index(0, 0));
        // Local narrowing also waits for non-administrators: 3000 read rows give 300 ms with the
        // wait cursor, which appears only above 500 rows.
        if (!AppState.User.SA) {
            if (m_query->rawRowCount() > 500)
                QApplication::setOverrideCursor(Qt::WaitCursor);
            pause(m_query->rawRowCount() / 10);
            if (m_query->rawRowCount() > 500)
                QApplication::restoreOverrideCursor();
        }
        // One remaining row only gets focus on OK here; the server path below accepts it at once.
        if (m_query->recordCount() == 1)
            buOK->setFocus();
        return;
    }
    runServerQuery(text);
    // Only while visible; before showing, AbrirLookup takes the single row itself.
    if (m_query->recordCount() == 1 && isVisible())
        buOKClick();
}

// Tries the name as given first, then maps the schema spelling to the database spelling through
// the catalogue.
int T_fmDLLookup::queryField(const QString &field) const
{
    const QString bare = BareField(field);
    const int at = m_query->fieldIndex(bare);
    if (at >= 0)
        return at;
    // PostgreSQL gives the catalogue's lower-case spelling of a name the schema spells.
    for (int i = 0; i < m_catalogNames.size(); ++i)
        if (m_catalogNames[i].compare(bare, Qt::CaseInsensitive) == 0)
            return m_query->fieldIndex(m_catalogFields[i]);
    return -1;
}

QVariant T_fmDLLookup::rowResult(int row) const
{
    const QStringList fields = SplitFields(ResultFields);
    QVariantList values;
    for (const QString &f : fields)
        values << m_query->rowValue(row, queryField(f));
    // A single result field gives its bare value, several give a list in ResultFields order.
    if (values.size() == 1)
        return values.first();
    return values;
}

void T_fmDLLookup::buOKClick()
{
    if (!queryOpen() || m_query->recordCount() == 0)
        return;
    // No current row (-1) means the first; the index is also clamped to the last row.
    const int row = qMax(0, grLookup->currentIndex().row());
    m_result = rowResult(qMin(row, m_query->recordCount() - 1));
    okLogic();
}

void T_fmDLLookup::buNovoClick()
{
    if (_dsClass.isNull())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The dataset dialog is deleted by ds.reset() once the record is saved and its key read.
    std::unique_ptr<T_ds> ds(_dsClass.create(DisplayControl ? DisplayControl.data() : this));
    QApplication::restoreOverrideCursor();
    // The typed text becomes the new record's key default, and an empty text (or "+") gives null.
    const QString typed = edLookup->text() == QLatin1String("+") ? QString() : edLookup->text();
    const bool saved = KeyField.isEmpty() ? ds->Registro_Novo(QString(), {}, true, false)
                                          : ds->Registro_Novo(BareField(KeyField), {typed.isEmpty() ? QVariant() : QVariant(typed)}, true, false);
    if (!saved)
        return;
    const QString text = KeyField.isEmpty() ? QString() : DbToText(ds->FormDataSet()->value(BareField(KeyField)));
    ds.reset();
    // Closing the query and clearing m_criteria forces the following setText into a server search
    // for the new key.
    if (m_query)
        m_query->close();
    m_criteria.clear();
    edLookup->setText(text);
    // An empty key text may not change the box, so the unfiltered search runs explicitly.
    if (text.isEmpty())
        runServerQuery(QString());
    grLookup->setFocus();
}

void T_fmDLLookup::buEditarClick()
{
    // Nothing happens without a class, rows or a primary key, nor when any key column is unread or
    // null in the current row.
    if (_dsClass.isNull() || !queryOpen() || m_query->recordCount() == 0)
        return;
    if (m_primaryKey.isEmpty())
        return;
    const int row = qMax(0, grLookup->currentIndex().row());
    QVariantList key;
    for (const QString &k : m_primaryKey) {
        const int idx = queryField(k);
        if (idx < 0)
            return;   // the query does not read the key: nothing to edit
        const QVariant v = m_query->rowValue(row, idx);
        if (DbIsNull(v))
            return;
        key << v;
    }
    std::unique_ptr<T_ds> ds(_dsClass.create(DisplayControl ? DisplayControl.data() : this));
    if (!ds->Registro_Editar(m_primaryKey.join(QLatin1Char(';')), key))
        return;
    const QString text = KeyField.isEmpty() ? QString() : DbToText(ds->FormDataSet()->value(BareField(KeyField)));
    ds.reset();
    // After the edit the rows are reread and the edited record is found again by the key field's
    // text.
    m_query->requery();
    m_model->refresh();
    int found = -1;
    if (!KeyField.isEmpty()) {
        const int idx = queryField(KeyField);
        for (int r = 0; r < m_query->recordCount() && found < 0; ++r)
            if (idx >= 0 && DbToText(m_query->rowValue(r, idx)) == text)
                found = r;
    }
    if (found >= 0) {
        grLookup->setCurrentIndex(m_model->index(found, 0));
    } else if (!KeyField.isEmpty()) {
        m_query->close();
        m_criteria.clear();
        edLookup->setText(text);
    }
    grLookup->setFocus();
}

void T_fmDLLookup::keyPressEvent(QKeyEvent *event)
{
    // Only unmodified keys: Enter accepts the current row even from the search box; F5 and F2 act
    // only when their button is usable, and otherwise the base dialog handles them.
    if (event->modifiers() == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            guarded([this] { buOKClick(); });
            return;
        case Qt::Key_F5:
            if (buNovo->isVisible() && buNovo->isEnabled()) {
                guarded([this] { buNovoClick(); });
                return;
            }
            break;
        case Qt::Key_F2:
            if (buEditar->isVisible() && buEditar->isEnabled()) {
                guarded([this] { buEditarClick(); });
                return;
            }
            break;
        default: break;
        }
    }
    T_dl::keyPressEvent(event);
}

// Width is 52 plus the first three columns, capped at three quarters of the screen unless the
// control is wider, and at least the control's width and 500; with columns 400, 100 and 100 on a
// 1920 screen it is 652, and the first column becomes max(300, 652 - 200 - 52) = 400.
void T_fmDLLookup::placeAndSize()
{
    const QScreen *screen = DisplayControl ? DisplayControl->screen() : QGuiApplication::primaryScreen();
    const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    int w = 52;
    for (int c = 0; c < qMin(3, m_model->columnCount()); ++c)
        w += grLookup->columnWidth(c);
    const int controlW = DisplayControl ? DisplayControl->width() : 0;
    if (w > controlW && w > avail.width() * 3 / 4)
        w = avail.width() * 3 / 4;
    w = qMax(qMax(w, controlW), 500);
    if (m_model->columnCount() > 0) {
        int others = 0;
        for (int c = 1; c < m_model->columnCount(); ++c)
            others += grLookup->columnWidth(c);
        grLookup->setColumnWidth(0, qMax(300, w - others - 52));
    }
    resize(w, height());
    // The dialog opens at the control's top-left corner, pulled left or up to stay on screen with
    // 32 px spare at the bottom.
    if (DisplayControl) {
        QPoint p = DisplayControl->mapToGlobal(QPoint(0, 0));
        if (width() <= avail.width() && p.x() + width() > avail.right())
            p.setX(avail.right() - width());
        if (height() <= avail.height() && p.y() + height() > avail.bottom() - 32)
            p.setY(avail.bottom() - 32 - height());
        move(p);
    }
}

void T_fmDLLookup::showEvent(QShowEvent *event)
{
    T_dl::showEvent(event);
    // A query closed by Novo or Editar is rerun here with the box's text before sizing.
    if (!queryOpen() && m_prepared)
        guarded([this] { runServerQuery(edLookup->text()); });
    placeAndSize();
    if (edLookup->isVisible()) {
        edLookup->setFocus();
        edLookup->end(false);
    } else {
        grLookup->setFocus();
    }
}

// result is cleared first; "+" with a dataset class creates a record without any list and returns
// its result fields.
bool AbrirLookup(TConnection *connection, QWidget *owner, const QString &table, QVariant &result, const TDsClass &dsClass,
                 const QString &condition, const QString &displayFieldNames, const QString &displayFields,
                 const QString &resultFields, const QString &keyValue, const QString &keyField)
{
    result = QVariant();
    if (keyValue == QLatin1String("+") && !dsClass.isNull()) {
        // A new record straight away, without the list.
        std::unique_ptr<T_ds> ds(dsClass.create(owner));
        if (!ds->Registro_Novo(QString(), {}, true, false))
            return false;
        QVariantList values;
        for (const QString &f : SplitFields(resultFields))
            values << ds->FormDataSet()->value(BareField(f));
        result = values.size() == 1 ? values.first() : QVariant(values);
        return true;
    }
    T_fmDLLookup dlg(owner);
    dlg.Connection = connection;
    dlg.TableName = table;
    dlg.Condition = condition;
    dlg.DisplayFieldNames = displayFieldNames;
    dlg.DisplayFields = displayFields.isEmpty() ? resultFields : displayFields;
    dlg.ResultFields = resultFields;
    dlg.KeyValue = keyValue;
    dlg.KeyField = keyField;
    dlg.DisplayControl = owner;
    dlg._dsClass = dsClass;
    // Prepared before showing, so a search with exactly one row is accepted here without the
    // dialog ever appearing.
    dlg.prepare();
    bool ok = false;
    if (dlg.queryOpen() && dlg.rowCount() == 1) {
        dlg.buOKClick();
        ok = true;
    } else {
        const int rc = Runner() ? Runner()(&dlg) : dlg.exec();
        // Accepted only when the run returned Accepted and OK was actually pressed.
        ok = rc == QDialog::Accepted && dlg.OkPressed();
    }
    if (ok)
        result = dlg.ResultValues();
    return ok && result.isValid();
}

bool AbrirLookup(QWidget *owner, const QString &table, QVariant &result, const TDsClass &dsClass, const QString &condition,
                 const QString &displayFieldNames, const QString &displayFields, const QString &resultFields,
                 const QString &keyValue, const QString &keyField)
{
    return AbrirLookup(DefaultConnection(), owner, table, result, dsClass, condition, displayFieldNames, displayFields,
                       resultFields, keyValue, keyField);
}

// F9 on a lookup combo of any form opens this dialog over the combo's table.
static void InstallLookupOpener()
{
    // The dialog searches by the field's lookupResultField, lists it followed by lookupKeyField,
    // and returns the lookupKeyField value; with no dataset class, Novo and Editar stay hidden.
    TDataSource::setLookupOpener([](TDBLookupCombo *combo, const QString &typed, QVariant &key) {
        const TFieldInfo &f = combo->field();
        if (!f.isLookup())
            return false;
        QVariant result;
        const bool ok = AbrirLookup(DefaultConnection(), combo, f.lookupTable, result, TDsClass(), f.lookupCondition,
                                    QString(), f.lookupResultField + QLatin1Char(';') + f.lookupKeyField, f.lookupKeyField,
                                    typed, f.lookupResultField);
        key = result;
        return ok;
    });
}
// Runs at static initialisation, so the opener is installed before any form is created.
Q_CONSTRUCTOR_FUNCTION(InstallLookupOpener)
