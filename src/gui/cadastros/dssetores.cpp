/*
 * Builds two windows over the "Setores" table: the dialog for one sector and the list window. Each
 * opens its own TRecordSet and runs it through the same SetUpFields, so labels, required fields,
 * the Unidade lookup and hidden columns match in both. Every list button and the grid's double
 * click go through run, which turns errors into messages. Each mode builds a fresh T_dsSetores on
 * the stack, passes it the current row's key from currentKey, and refreshes the list only when the
 * dialog's Registro_* call returns true. Procurar and Localizar end by moving the list to the
 * chosen code.
 */
#include "gui/cadastros/dssetores.h"

#include "core/ui/interaction.h"
#include "core/util/errors.h"
#include "gui/forms/datasource.h"
#include "gui/forms/excelexport.h"
#include "gui/forms/fmdllookup.h"
#include "gui/forms/listatabela.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Both constructors call this after setTable and before the record set is opened or bound, so the
// field settings are in place before any control or grid reads them.
void SetUpFields(TRecordSet *rs)
{
    rs->readCatalog();
    rs->fieldByName(QStringLiteral("Código")).displayLabel = QStringLiteral("Código");
    rs->fieldByName(QStringLiteral("Código")).required = true;
    rs->fieldByName(QStringLiteral("Descrição")).displayLabel = QStringLiteral("Descrição");
    rs->fieldByName(QStringLiteral("Descrição")).required = true;
    rs->fieldByName(QStringLiteral("Descrição")).displayWidth = 30;
    rs->fieldByName(QStringLiteral("Sigla")).displayLabel = QStringLiteral("Sigla");
    // Unidade stores a Código of the Unidades table and shows that row's Nome in a column 20
    // characters wide.
    TFieldInfo &un = rs->fieldByName(QStringLiteral("Unidade"));
    un.displayLabel = QStringLiteral("Unidade");
    un.lookupTable = QStringLiteral("Unidades");
    un.lookupKeyField = QStringLiteral("Código");
    un.lookupResultField = QStringLiteral("Nome");
    un.displayWidth = 20;
    rs->fieldByName(QStringLiteral("Ativo")).displayLabel = QStringLiteral("Ativo");
    // The inclusion date is shown but cannot be typed; no code here assigns it.
    TFieldInfo &inc = rs->fieldByName(QStringLiteral("DataDaInclusão"));
    inc.displayLabel = QStringLiteral("Inclusão");
    inc.readOnly = true;
    // These columns stay in the record set but are not shown in the dialog or the grid.
    for (const char *hidden : {"DataDeEdição", "Status"})
        rs->fieldByName(QString::fromUtf8(hidden)).visible = false;
}

} // namespace

// The dialog owns a record set of its own, separate from the list window's; the list's modes read
// ds.tbSetores after the dialog closes to find the row it worked on.
T_dsSetores::T_dsSetores(QWidget *parent) : T_ds(parent)
{
    setObjectName(QStringLiteral("T_dsSetores"));
    setWindowTitle(QStringLiteral("Setor"));
    tbSetores = new TRecordSet(nullptr, this);
    tbSetores->setTable(QStringLiteral("Setores"));
    SetUpFields(tbSetores);
    setFormDataSet(tbSetores);

    auto *form = new QFormLayout(pnCampos);
    form->setContentsMargins(12, 12, 12, 12);
    edCodigo = new QLineEdit(pnCampos);
    edCodigo->setObjectName(QStringLiteral("edCodigo"));
    edCodigo->setMaximumWidth(80);
    edDescricao = new QLineEdit(pnCampos);
    edDescricao->setObjectName(QStringLiteral("edDescricao"));
    edSigla = new QLineEdit(pnCampos);
    edSigla->setObjectName(QStringLiteral("edSigla"));
    edSigla->setMaximumWidth(120);
    lcUnidade = new TDBLookupCombo(pnCampos);
    lcUnidade->setObjectName(QStringLiteral("lcUnidade"));
    lcUnidade->setToolTip(QStringLiteral("F9 abre a lista de unidades."));
    ckAtivo = new QCheckBox(QStringLiteral("Ativo"), pnCampos);
    ckAtivo->setObjectName(QStringLiteral("ckAtivo"));
    edInclusao = new QLineEdit(pnCampos);
    edInclusao->setObjectName(QStringLiteral("edInclusao"));
    edInclusao->setMaximumWidth(160);
    form->addRow(QStringLiteral("Código"), edCodigo);
    form->addRow(QStringLiteral("Descrição"), edDescricao);
    form->addRow(QStringLiteral("Sigla"), edSigla);
    form->addRow(QStringLiteral("Unidade"), lcUnidade);
    form->addRow(QString(), ckAtivo);
    form->addRow(QStringLiteral("Inclusão"), edInclusao);
    // Controls are bound by field name, so these names must match the columns configured in
    // SetUpFields.
    dsDados->bind(edCodigo, QStringLiteral("Código"));
    dsDados->bind(edDescricao, QStringLiteral("Descrição"));
    dsDados->bind(edSigla, QStringLiteral("Sigla"));
    dsDados->bind(lcUnidade, QStringLiteral("Unidade"));
    dsDados->bind(ckAtivo, QStringLiteral("Ativo"));
    dsDados->bind(edInclusao, QStringLiteral("DataDaInclusão"));
    resize(420, 260);
}

// Each call of the factory creates a new dialog parented to the given owner. localizar passes this
// pair to AbrirLookup so the lookup can open the sector dialog.
TDsClass T_dsSetores::dsClass()
{
    return {QStringLiteral("T_dsSetores"), [](QWidget *owner) -> T_ds * { return new T_dsSetores(owner); }};
}

T_fmSetores::T_fmSetores(QWidget *parent) : T_fm(parent)
{
    setObjectName(QStringLiteral("T_fmSetores"));
    setWindowTitle(QStringLiteral("Setores"));
    tbSetores = new TRecordSet(nullptr, this);
    tbSetores->setTable(QStringLiteral("Setores"));
    SetUpFields(tbSetores);
    // The list's record set is only browsed here; inserts, edits and deletes happen in the
    // dialog's own record set and reach the list through refresh.
    tbSetores->autoEdit = false;
    dsSetores = new TDataSource(tbSetores, this);
    auto *central = new QWidget(this);
    auto *lay = new QHBoxLayout(central);
    grSetores = new TDBGrid(central);
    grSetores->setObjectName(QStringLiteral("grSetores"));
    lay->addWidget(grSetores, 1);
    auto *col = new QVBoxLayout;
    // Creates one button in the right-hand column and connects its click to the given member
    // function, wrapped in run so an exception from any mode becomes a message instead of escaping
    // the slot.
    auto add = [&](QPushButton *&b, const QString &caption, const QString &name, void (T_fmSetores::*fn)()) {
        b = new QPushButton(caption, central);
        b->setObjectName(name);
        col->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, fn] { run([this, fn] { (this->*fn)(); }); });
    };
    add(buNovo, QStringLiteral("&Novo"), QStringLiteral("buNovo"), &T_fmSetores::novo);
    add(buEditar, QStringLiteral("&Editar"), QStringLiteral("buEditar"), &T_fmSetores::editar);
    add(buExcluir, QStringLiteral("E&xcluir"), QStringLiteral("buExcluir"), &T_fmSetores::excluir);
    add(buVisualizar, QStringLiteral("&Visualizar"), QStringLiteral("buVisualizar"), &T_fmSetores::visualizar);
    add(buProcurar, QStringLiteral("&Procurar"), QStringLiteral("buProcurar"), &T_fmSetores::procurar);
    add(buLocalizar, QStringLiteral("&Localizar"), QStringLiteral("buLocalizar"), &T_fmSetores::localizar);
    add(buVisualizarImpressao, QStringLiteral("Visuali&zar impressão"), QStringLiteral("buVisualizarImpressao"),
        &T_fmSetores::visualizarImpressao);
    add(buPlanilha, QStringLiteral("Pl&anilha"), QStringLiteral("buPlanilha"), &T_fmSetores::planilha);
    col->addStretch(1);
    buFechar = new QPushButton(QStringLiteral("&Fechar"), central);
    buFechar->setObjectName(QStringLiteral("buFechar"));
    connect(buFechar, &QPushButton::clicked, this, &QWidget::close);
    col->addWidget(buFechar);
    lay->addLayout(col);
    setCentralWidget(central);
    // A double click on a row follows the same path as the Editar button, including currentKey's
    // check.
    connect(grSetores, &QAbstractItemView::doubleClicked, this, [this] { run([this] { editar(); }); });
    // Opening the table and binding the grid also go through run, so a failed open shows a message
    // and the constructor still finishes.
    run([this] {
        tbSetores->open();
        dsSetores->bindGrid(grSetores);
    });
    resize(640, 400);
}

// Only two exception types are caught: EAbortSilently ends the step with no message, and EBrenvo
// shows its message as an error. Any other exception propagates to the caller.
void T_fmSetores::run(const std::function<void()> &step)
{
    try {
        step();
    } catch (const EAbortSilently &) {
    } catch (const EBrenvo &e) {
        Interaction::current().message(e.message(), Interaction::Icon::Error);
    }
}

// Editar, Excluir and Visualizar call this before building a dialog, so with a closed or empty
// list they stop at the error raised here.
QVariantList T_fmSetores::currentKey() const
{
    if (!tbSetores->active() || tbSetores->isEmpty())
        RaiseUserError(QStringLiteral("nenhum setor selecionado."));
    return tbSetores->keyValues();
}

// Passes the field Ativo with the value 1 to Registro_Novo. The list is refreshed only on a true
// return, but it is moved to the dialog's row whenever that record set still holds one.
void T_fmSetores::novo()
{
    T_dsSetores ds(this);
    if (ds.Registro_Novo(QStringLiteral("Ativo"), {1}))
        tbSetores->refresh();
    if (ds.tbSetores->active() && !ds.tbSetores->isEmpty())
        tbSetores->locate(QStringLiteral("Código"), ds.tbSetores->keyValues());
}

// The key is taken before the dialog is built, so a missing row aborts the edit before any dialog
// exists.
void T_fmSetores::editar()
{
    const QVariantList key = currentKey();
    T_dsSetores ds(this);
    if (ds.Registro_Editar(QStringLiteral("Código"), key))
        tbSetores->refresh();
}

// Same order as editar: key first, then the dialog, and a refresh only when the deletion reports
// success.
void T_fmSetores::excluir()
{
    const QVariantList key = currentKey();
    T_dsSetores ds(this);
    if (ds.Registro_Excluir(QStringLiteral("Código"), key))
        tbSetores->refresh();
}

// Viewing changes nothing, so the list is neither refreshed nor moved.
void T_fmSetores::visualizar()
{
    const QVariantList key = currentKey();
    T_dsSetores ds(this);
    ds.Registro_Visualizar(QStringLiteral("Código"), key);
}

void T_fmSetores::procurar()
{
    // The dialog's search mode: a code typed, or the list of descriptions when none.
    T_dsSetores ds(this);
    // Steps run in order: the mode, opening the dialog's table, search mode, clearing the OK flag,
    // and only then the modal run. Afterwards the list moves only if the dialog's set holds a row
    // and is in Browse rather than in an insert or edit.
    ds.Procedimento = prVisualizar;
    ds.tbSetores->open();
    ds.setSearchMode(true);
    ds.SetOkPressed(false);
    ds.runModal();
    if (ds.tbSetores->active() && !ds.tbSetores->isEmpty() && ds.tbSetores->state() == TRecordState::Browse)
        tbSetores->locate(QStringLiteral("Código"), ds.tbSetores->keyValues());
}

void T_fmSetores::localizar()
{
    QVariant code;
    // A false return means the lookup was cancelled, and the list is left as it was.
    if (!AbrirLookup(grSetores, QStringLiteral("Setores"), code, T_dsSetores::dsClass(), QString(),
                     QStringLiteral("Descrição:\"DW=30\";Sigla;Código"), QStringLiteral("Descrição;Sigla;Código"),
                     QStringLiteral("Código"), QString(), QStringLiteral("Descrição")))
        return;
    // A sector can be added or edited from the lookup's list, so the list is refreshed before the
    // chosen code is located.
    tbSetores->refresh();
    tbSetores->locate(QStringLiteral("Código"), {code});
}

void T_fmSetores::visualizarImpressao()
{
    // The report is built over the list's own record set, so it uses that set's rows and field
    // settings.
    TDataSetReport report(tbSetores, QStringLiteral("Relatório de Setores"));
    report.Preview(this);
}

void T_fmSetores::planilha()
{
    // Exports the list's record set under the name "Setores".
    ExportarParaExcel(tbSetores, QStringLiteral("Setores"));
}
