/*
 * Builds a properties dialog over a record set with two pages: one sets a filter and its options,
 * the other chooses which fields are visible. The filter is typed either one box per field on the
 * "Campos" tab or as free text on the "Expressão" tab. The constructor fills both lists and the
 * boxes from the record set's fields, then reads the current filter back into the boxes when it
 * has their form. Every user change goes through changed(), which enables "Aplicar". Aplicar()
 * writes the filter, the options and the visibility flags back to the record set and refreshes it;
 * OK runs Aplicar() first when there are unapplied changes.
 */
#include "gui/forms/fmdlpropriedades.h"

#include "core/db/recordset.h"
#include "core/util/errors.h"
#include "gui/forms/formbehaviour.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QDate>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>

namespace {

// Field types that get an entry in the visible/available lists. Fields of other types, such as
// blobs, are left out of the dialog entirely.
bool Offered(TFieldType t)
{
    switch (t) {
    case ftString: case ftSmallint: case ftInteger: case ftWord: case ftBoolean: case ftFloat: case ftCurrency:
    case ftDateTime: case ftDate: case ftMemo: case ftLargeint: case ftBCD: case ftAutoInc:
        return true;
    default:
        return false;
    }
}

// Cuts "a AND b AND " at every "AND " outside single quotes.
QStringList Terms(const QString &filter)
{
    QStringList out;
    // The appended "AND " makes the last term end at a separator too. For "[A]='x'AND [B]='y'"
    // this gives "[A]='x'" and "[B]='y'".
    const QString text = filter + QStringLiteral("AND ");
    bool quoted = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A doubled quote inside a value toggles twice, so 'O''Neil' stays quoted throughout and
        // an "AND " inside it is not taken as a separator.
        if (text.at(i) == QLatin1Char('\''))
            quoted = !quoted;
        else if (!quoted && text.mid(i, 4) == QLatin1String("AND ")) {
            out << text.mid(start, i - start);
            start = i + 4;
            // The loop's own increment adds the fourth character, so scanning resumes just past
            // the separator.
            i += 3;
        }
    }
    return out;
}

} // namespace

T_fmDLPropriedades::T_fmDLPropriedades(TRecordSet *dsDados, QWidget *parent) : T_fmDL(parent), m_rs(dsDados)
{
    setObjectName(QStringLiteral("T_fmDLPropriedades"));
    setWindowTitle(QStringLiteral("Propriedades"));
    // Both pages sit inside pnCampos, which comes from the T_fmDL base; the page indices 0
    // (Filtro) and 1 (Campos) are used by Aplicar().
    auto *lay = new QVBoxLayout(pnCampos);
    pcPaginas = new QTabWidget(pnCampos);
    lay->addWidget(pcPaginas);

    // Filter page.
    auto *filtro = new QWidget(pcPaginas);
    auto *fl = new QVBoxLayout(filtro);
    // The tab order matters: index 0 is the per-field boxes and index 1 is the expression.
    // readFilterBack, buApagar and Aplicar all test these indices.
    pcFiltrarPor = new QTabWidget(filtro);
    auto *scroll = new QScrollArea(pcFiltrarPor);
    scroll->setWidgetResizable(true);
    auto *boxes = new QWidget(scroll);
    auto *form = new QFormLayout(boxes);
    scroll->setWidget(boxes);
    pcFiltrarPor->addTab(scroll, QStringLiteral("Campos"));
    auto *expr = new QWidget(pcFiltrarPor);
    auto *el = new QGridLayout(expr);
    lsbxCampos = new QListWidget(expr);
    lsbxCampos->setSortingEnabled(true);
    lsbxOperadores = new QListWidget(expr);
    lsbxOperadores->addItems({QStringLiteral(">"), QStringLiteral("<"), QStringLiteral("= "), QStringLiteral(">="),
                              QStringLiteral("<="), QStringLiteral("<>"), QStringLiteral("AND"), QStringLiteral("OR"),
                              QStringLiteral("("), QStringLiteral(")")});
    cbLista = new QComboBox(expr);
    cbLista->setEditable(true);
    SetTypingRuleExempt(cbLista);
    // Sample expressions the user can pick from. Picking one replaces the expression text through
    // the activated handler below.
    cbLista->addItems({QStringLiteral("(1 <= [Código] AND [Código] <= 12) OR [Descrição] = 'DINHEIRO'"),
                       QStringLiteral("[Cidade] = 'URUBURETAMA' AND [UF] = 'CE'"), QStringLiteral("[CEP] = '60*'"),
                       QStringLiteral("[DataDeCadastro] <> NULL"),
                       QStringLiteral("[Cidade] = 'FORTALEZA' OR [Cidade] = 'CAUCAIA'"),
                       QStringLiteral("DataDeNascimento = '") + QDate(1976, 10, 14).toString(QStringLiteral("dd/MM/yyyy")) +
                           QLatin1Char('\'')});
    // The combo starts empty rather than showing the first sample. The expression editor's
    // textChanged handler keeps it in step afterwards.
    cbLista->setCurrentText(QString());
    meExpressao = new QPlainTextEdit(expr);
    SetTypingRuleExempt(meExpressao);
    el->addWidget(new QLabel(QStringLiteral("C&ampos:"), expr), 0, 0);
    el->addWidget(new QLabel(QStringLiteral("&Operadores:"), expr), 0, 1);
    el->addWidget(lsbxCampos, 1, 0);
    el->addWidget(lsbxOperadores, 1, 1);
    el->addWidget(new QLabel(QStringLiteral("&Lista:"), expr), 2, 0, 1, 2);
    el->addWidget(cbLista, 3, 0, 1, 2);
    el->addWidget(new QLabel(QStringLiteral("Expressão de &filtro:"), expr), 4, 0, 1, 2);
    el->addWidget(meExpressao, 5, 0, 1, 2);
    pcFiltrarPor->addTab(expr, QStringLiteral("Expressão"));
    fl->addWidget(pcFiltrarPor, 1);
    auto *opcoes = new QGroupBox(QStringLiteral("Opções de filtragem"), filtro);
    auto *ol = new QHBoxLayout(opcoes);
    cxMaiusculasMinusculas = new QCheckBox(QStringLiteral("&Maiúsculas/minúsculas"), opcoes);
    cxMaiusculasMinusculas->setObjectName(QStringLiteral("cxMaiusculasMinusculas"));
    cxPalavraInteira = new QCheckBox(QStringLiteral("&Palavra inteira"), opcoes);
    cxPalavraInteira->setObjectName(QStringLiteral("cxPalavraInteira"));
    ol->addWidget(cxMaiusculasMinusculas);
    ol->addWidget(cxPalavraInteira);
    ol->addStretch();
    fl->addWidget(opcoes);
    buApagar = new QPushButton(QStringLiteral("Apa&gar"), filtro);
    fl->addWidget(buApagar, 0, Qt::AlignLeft);
    pcPaginas->addTab(filtro, QStringLiteral("Filtro"));

    // Visible fields page.
    auto *vis = new QWidget(pcPaginas);
    auto *vl = new QHBoxLayout(vis);
    auto *left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("Campos &visíveis:"), vis));
    lsbxCamposVisiveis = new QListWidget(vis);
    lsbxCamposVisiveis->setSelectionMode(QAbstractItemView::ExtendedSelection);
    left->addWidget(lsbxCamposVisiveis);
    auto *mid = new QVBoxLayout;
    buIncluir = new QPushButton(QStringLiteral("&>"), vis);
    buIncluirTodos = new QPushButton(QStringLiteral(">>"), vis);
    buExcluir = new QPushButton(QStringLiteral("&<"), vis);
    buExcluirTodos = new QPushButton(QStringLiteral("<<"), vis);
    mid->addStretch(1);
    // All four move buttons start disabled; updateMoveButtons enables each one by whether its
    // source list has items.
    for (QPushButton *b : {buIncluir, buIncluirTodos, buExcluir, buExcluirTodos}) {
        b->setEnabled(false);
        mid->addWidget(b);
    }
    mid->addStretch(1);
    auto *right = new QVBoxLayout;
    right->addWidget(new QLabel(QStringLiteral("Campos &disponíveis:"), vis));
    lsbxCamposDisponiveis = new QListWidget(vis);
    lsbxCamposDisponiveis->setSelectionMode(QAbstractItemView::ExtendedSelection);
    right->addWidget(lsbxCamposDisponiveis);
    vl->addLayout(left, 1);
    vl->addLayout(mid);
    vl->addLayout(right, 1);
    pcPaginas->addTab(vis, QStringLiteral("Campos"));

    buAplicar = new QPushButton(QStringLiteral("&Aplicar"), pnBotoes);
    buAplicar->setEnabled(false);
    // The button is added only when the base class gives pnBotoes a box layout. Otherwise it stays
    // without a layout.
    if (auto *bl = qobject_cast<QBoxLayout *>(pnBotoes->layout()))
        bl->addWidget(buAplicar);

    // The fields: a box per field offered, the lists of visible and available fields.
    for (const TFieldInfo &f : m_rs->fields()) {
        // Fields not offered appear nowhere. Calculated fields that are offered go into the
        // visibility lists but get no filter box and no expression-list entry.
        if (!Offered(f.type))
            continue;
        auto *item = new QListWidgetItem(f.label());
        // The list shows the label, while UserRole keeps the field name. Aplicar and the
        // expression builder read the name, not the label.
        item->setData(Qt::UserRole, f.name);
        (f.visible ? lsbxCamposVisiveis : lsbxCamposDisponiveis)->addItem(item);
        if (f.calculated)
            continue;
        lsbxCampos->addItem(f.label());
        lsbxCampos->item(lsbxCampos->count() - 1)->setData(Qt::UserRole, f.name);
        auto *e = new QLineEdit(boxes);
        SetTypingRuleExempt(e);
        e->setObjectName(QStringLiteral("edFiltro_") + f.name);
        form->addRow(f.label() + QLatin1Char(':'), e);
        edits.insert(f.name, e);
        // m_order keeps the order in which the record set lists its fields, because QHash
        // iteration order is unspecified. fieldsFilter() relies on it to build its terms.
        m_order << f.name;
        // textEdited fires only for user typing, so the setText calls in readFilterBack do not
        // mark the dialog as changed.
        connect(e, &QLineEdit::textEdited, this, &T_fmDLPropriedades::changed);
    }
    updateMoveButtons();
    // This runs before the checkboxes and the expression editor are connected, so loading the
    // current state never enables Aplicar.
    readFilterBack();
    meExpressao->setPlainText(m_rs->filter());
    cxMaiusculasMinusculas->setChecked(m_rs->filterOptions().caseSensitive);
    cxPalavraInteira->setChecked(!m_rs->filterOptions().partialCompare);
    connect(cxMaiusculasMinusculas, &QCheckBox::toggled, this, &T_fmDLPropriedades::changed);
    connect(cxPalavraInteira, &QCheckBox::toggled, this, &T_fmDLPropriedades::changed);

    connect(lsbxCampos, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *it) {
        QString t = meExpressao->toPlainText();
        if (!t.isEmpty())
            t += QLatin1Char(' ');
        // Inserts the field name (not its label) in brackets, separated from any earlier text by a
        // space.
        meExpressao->setPlainText(t + QLatin1Char('[') + it->data(Qt::UserRole).toString() + QLatin1Char(']'));
        meExpressao->moveCursor(QTextCursor::End);
        meExpressao->setFocus();
    });
    connect(lsbxOperadores, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *it) {
        // An operator is never inserted into an empty expression.
        if (meExpressao->toPlainText().isEmpty())
            return;
        meExpressao->setPlainText(meExpressao->toPlainText() + QLatin1Char(' ') + it->text());
        meExpressao->moveCursor(QTextCursor::End);
        meExpressao->setFocus();
    });
    connect(cbLista, &QComboBox::activated, this, [this](int i) { meExpressao->setPlainText(cbLista->itemText(i)); });
    connect(meExpressao, &QPlainTextEdit::textChanged, this, [this] {
        // The combo's edit line is single-line, so newlines become spaces. Aplicar reads the
        // filter from this combo text, not from the editor.
        cbLista->setCurrentText(meExpressao->toPlainText().split(QLatin1Char('\n')).join(QLatin1Char(' ')));
        changed();
    });
    connect(buApagar, &QPushButton::clicked, this, [this] {
        // On the "Campos" tab, "Apagar" clears every box. On "Expressão" it first saves the
        // current expression into the combo's list, unless it is already there, and then clears
        // it.
        if (pcFiltrarPor->currentIndex() == 0) {
            for (QLineEdit *e : std::as_const(edits))
                e->clear();
        } else {
            const QString old = cbLista->currentText();
            if (!old.isEmpty() && cbLista->findText(old) < 0)
                cbLista->addItem(old);
            meExpressao->clear();
            cbLista->setCurrentText(QString());
        }
        changed();
    });
    connect(buIncluir, &QPushButton::clicked, this, [this] { move(lsbxCamposVisiveis, lsbxCamposDisponiveis, false); });
    connect(buIncluirTodos, &QPushButton::clicked, this, [this] { move(lsbxCamposVisiveis, lsbxCamposDisponiveis, true); });
    connect(buExcluir, &QPushButton::clicked, this, [this] { move(lsbxCamposDisponiveis, lsbxCamposVisiveis, false); });
    connect(buExcluirTodos, &QPushButton::clicked, this, [this] { move(lsbxCamposDisponiveis, lsbxCamposVisiveis, true); });
    connect(lsbxCamposVisiveis, &QListWidget::itemDoubleClicked, this, [this] { move(lsbxCamposVisiveis, lsbxCamposDisponiveis, false); });
    connect(lsbxCamposDisponiveis, &QListWidget::itemDoubleClicked, this, [this] { move(lsbxCamposDisponiveis, lsbxCamposVisiveis, false); });
    // guarded presumably turns an exception from Aplicar, such as the empty-visible-list error,
    // into a message instead of letting it leave the slot.
    connect(buAplicar, &QPushButton::clicked, this, [this] { guarded([this] { Aplicar(); }); });
    // Ends disabled, so a freshly opened dialog has nothing to apply.
    buAplicar->setEnabled(false);
    resize(560, 460);
}

QLineEdit *T_fmDLPropriedades::fieldEdit(const QString &field) const
{
    // The record set's own lookup resolves the given name to the stored field name, which is the
    // key in edits. A known field without a box (not offered, or calculated) still yields nullptr
    // from value().
    const TFieldInfo *f = m_rs->fieldInfo(field);
    return f ? edits.value(f->name) : nullptr;
}

void T_fmDLPropriedades::changed()
{
    buAplicar->setEnabled(true);
}

void T_fmDLPropriedades::readFilterBack()
{
    // A blank filter leaves every box empty and the "Campos" tab current.
    const QString filter = m_rs->filter().trimmed();
    if (filter.isEmpty())
        return;
    QHash<QString, QString> values;
    bool boxes = true;
    for (const QString &term : Terms(m_rs->filter())) {
        const qsizetype close = term.indexOf(QLatin1Char(']'));
        const qsizetype eq = term.indexOf(QLatin1Char('='));
        // Each term must have the exact shape [Name]='value', with the first '=' directly after
        // the first ']'. As an example, "[A]='x' AND [B]='y'" splits into "[A]='x' " with a
        // trailing space, so it fails here and the Expressão tab opens.
        if (!term.startsWith(QLatin1Char('[')) || close < 0 || eq != close + 1) {
            boxes = false;
            break;
        }
        const TFieldInfo *fi = m_rs->fieldInfo(term.mid(1, close - 1));
        const QString field = fi ? fi->name : QString();
        QString value = term.mid(eq + 1);
        // The value must be quoted at both ends and name a field that has a box. "[UF]='CE'" gives
        // field UF and value CE, and "'O''Neil'" unescapes to O'Neil.
        if (!value.startsWith(QLatin1Char('\'')) || !value.endsWith(QLatin1Char('\'')) || value.size() < 2 || !edits.contains(field)) {
            boxes = false;
            break;
        }
        values.insert(field, value.mid(1, value.size() - 2).replace(QStringLiteral("''"), QStringLiteral("'")));
    }
    // Either every term goes into its box or none does. A filter with any unreadable term leaves
    // all boxes empty.
    if (!boxes) {
        pcFiltrarPor->setCurrentIndex(1);
        return;
    }
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        edits.value(it.key())->setText(it.value());
}

QString T_fmDLPropriedades::fieldsFilter() const
{
    QStringList terms;
    for (const QString &name : m_order) {
        const QString v = edits.value(name)->text();
        if (v.isEmpty())
            continue;
        // Quotes are doubled so that Terms and readFilterBack can read the value back. For
        // example, Nome = O'Neil becomes [Nome]='O''Neil'.
        terms << QLatin1Char('[') + name + QStringLiteral("]='") + QString(v).replace(QLatin1Char('\''), QStringLiteral("''")) +
                     QLatin1Char('\'');
    }
    // The "AND " separator has no leading space, matching what Terms splits on. Two filled boxes
    // give "[A]='x'AND [B]='y'", and no filled box gives an empty filter.
    return terms.join(QStringLiteral("AND "));
}

void T_fmDLPropriedades::move(QListWidget *from, QListWidget *to, bool all)
{
    const int row = from->currentRow();
    // With all set, the wildcard "*" matches every item in the list. Otherwise the selected items
    // are moved, or the current item when nothing is selected.
    QList<QListWidgetItem *> items = all ? from->findItems(QStringLiteral("*"), Qt::MatchWildcard) : from->selectedItems();
    if (items.isEmpty() && from->currentItem())
        items << from->currentItem();
    for (QListWidgetItem *it : items)
        to->addItem(from->takeItem(from->row(it)));
    if (from->count() > 0)
        from->setCurrentRow(qMin(qMax(row, 0), from->count() - 1));
    updateMoveButtons();
    changed();
}

void T_fmDLPropriedades::updateMoveButtons()
{
    // buIncluir and buIncluirTodos move items out of the visible list, and the Excluir pair moves
    // items out of the available list, so each button depends on the count of its own source list.
    buIncluir->setEnabled(lsbxCamposVisiveis->count() > 0);
    buIncluirTodos->setEnabled(lsbxCamposVisiveis->count() > 0);
    buExcluir->setEnabled(lsbxCamposDisponiveis->count() > 0);
    buExcluirTodos->setEnabled(lsbxCamposDisponiveis->count() > 0);
}

void T_fmDLPropriedades::Aplicar()
{
    // The check runs before anything is written, so an empty visible list leaves the record set
    // untouched. It shows the Campos page so the user can move a field back.
    if (lsbxCamposVisiveis->count() == 0) {
        pcPaginas->setCurrentIndex(1);
        lsbxCamposDisponiveis->setFocus();
        throw EBrenvo(QStringLiteral("A lista de campos visíveis deve conter pelo menos um campo"));
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        QSet<QString> visible;
        for (int i = 0; i < lsbxCamposVisiveis->count(); ++i)
            visible.insert(lsbxCamposVisiveis->item(i)->data(Qt::UserRole).toString());
        // The Expressão tab uses the combo text, which mirrors the editor with its newlines turned
        // into spaces.
        const QString filter = pcFiltrarPor->currentIndex() == 1 ? cbLista->currentText() : fieldsFilter();
        m_rs->setFilter(filter);   // raises for a filter that is not one, before anything changes
        TDataSetFilterOptions options;
        options.caseSensitive = cxMaiusculasMinusculas->isChecked();
        options.partialCompare = !cxPalavraInteira->isChecked();
        m_rs->setFilterOptions(options);
        for (TFieldInfo &f : m_rs->fields())
            f.visible = visible.contains(f.name);
        // Only after filter, options and visibility are all set is the record set refreshed once.
        m_rs->refresh();
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
    // Stays enabled when Aplicar throws, so the changes still count as pending.
    buAplicar->setEnabled(false);
}

void T_fmDLPropriedades::buOKClick()
{
    // If Aplicar throws, okLogic is skipped and the dialog stays open.
    if (buAplicar->isEnabled())
        Aplicar();
    okLogic();
}
