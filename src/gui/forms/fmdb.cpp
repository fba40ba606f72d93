/*
 * Builds a record-editing form on T_ds: a field panel and a grid in two tabs, record moves, an
 * index chooser and a toolbar of commands, all over one TRecordSet that setTable must create
 * before the form is shown. A command (add, copy, edit, delete, find) puts the recordset into
 * insert, edit or key-search mode and records itself in m_ferramenta; buOKClick and
 * buCancelarClick finish it according to the recordset state and that tool. When Procedimento is
 * set, one command starts from a timer after the first show and the form closes once it ends.
 * T_fmDB_Regras edits a numeric field as a bit mask of rule codes, run through EditarRegras.
 */
#include "gui/forms/fmdb.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dialect.h"
#include "core/db/fieldinput.h"
#include "core/db/sequences.h"
#include "core/security/rights.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"
#include "gui/forms/datasource.h"
#include "gui/forms/excelexport.h"
#include "gui/forms/listatabela.h"
#include "gui/forms/fmdlpropriedades.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QShowEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace {

// Function-local static, so the runner exists on first use whatever the initialisation order.
// While it is empty, EditarRegras falls back to exec.
std::function<int(T_fmDB_Regras *)> &RegrasRunner()
{
    static std::function<int(T_fmDB_Regras *)> runner;
    return runner;
}

// Groups digits the Brazilian way, e.g. 12345 becomes "12.345", for the record counter.
QString Thousands(qint64 n)
{
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(n);
}

} // namespace

T_fmDB::T_fmDB(QWidget *parent) : T_ds(parent)
{
    CloseAfterOK = false;
    CloseAfterCancel = false;
    setWindowFlag(Qt::WindowMinMaxButtonsHint);

    // Tab 0 holds the scrolling field panel and tab 1 the grid. Commands switch to tab 0 so the
    // fields are visible while they run.
    auto *lay = new QVBoxLayout(pnCampos);
    lay->setContentsMargins(6, 6, 6, 6);
    auto *bar = new QToolBar(QStringLiteral("Edicao"), pnCampos);
    bar->setObjectName(QStringLiteral("tbEdicao"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    lay->addWidget(bar);
    pcCampos = new QTabWidget(pnCampos);
    pcCampos->setObjectName(QStringLiteral("pcCampos"));
    sbCampos = new QScrollArea(pcCampos);
    sbCampos->setObjectName(QStringLiteral("sbCampos"));
    sbCampos->setFrameShape(QFrame::NoFrame);
    sbCampos->setWidgetResizable(true);
    tsCamposPanel = new QWidget(sbCampos);
    tsCamposPanel->setObjectName(QStringLiteral("tsCampos"));
    sbCampos->setWidget(tsCamposPanel);
    grPlanilha = new TDBGrid(pcCampos);
    grPlanilha->setObjectName(QStringLiteral("grPlanilha"));
    pcCampos->addTab(sbCampos, QStringLiteral("Campos"));
    pcCampos->addTab(grPlanilha, QStringLiteral("Planilha"));
    lay->addWidget(pcCampos, 1);

    // The counter, the moves and the index choice on the left of the bottom bar.
    auto *mov = new QWidget(pnConfirmacao);
    mov->setObjectName(QStringLiteral("pnMovimento"));
    auto *ml = new QHBoxLayout(mov);
    ml->setContentsMargins(0, 0, 0, 0);
    lbRegistro = new QLabel(QStringLiteral("-"), mov);
    lbRegistro->setObjectName(QStringLiteral("lbRegistro"));
    ml->addWidget(lbRegistro);
    // The move actions get no member function, so action() connects nothing and they skip
    // ServerClockCheck. Their own connections follow.
    acPrimeiro = action(QStringLiteral("acPrimeiro"), QStringLiteral("|<"), QKeySequence(Qt::CTRL | Qt::Key_PageUp),
                        QStringLiteral("Vai para o início do arquivo."), nullptr);
    acAnterior = action(QStringLiteral("acAnterior"), QStringLiteral("<"), QKeySequence(Qt::Key_PageUp),
                        QStringLiteral("Volta um registro."), nullptr);
    acProximo = action(QStringLiteral("acProximo"), QStringLiteral(">"), QKeySequence(Qt::Key_PageDown),
                       QStringLiteral("Pula um registro."), nullptr);
    acUltimo = action(QStringLiteral("acUltimo"), QStringLiteral(">|"), QKeySequence(Qt::CTRL | Qt::Key_PageDown),
                      QStringLiteral("Vai para o final do arquivo."), nullptr);
    connect(acPrimeiro, &QAction::triggered, this, [this] { guarded([this] { tbDados->first(); }); });
    connect(acAnterior, &QAction::triggered, this, [this] { guarded([this] { tbDados->prior(); }); });
    connect(acProximo, &QAction::triggered, this, [this] { guarded([this] { tbDados->next(); }); });
    connect(acUltimo, &QAction::triggered, this, [this] { guarded([this] { tbDados->last(); }); });
    for (QAction *a : {acPrimeiro, acAnterior, acProximo, acUltimo}) {
        auto *b = new QToolButton(mov);
        b->setDefaultAction(a);
        b->setAutoRaise(true);
        ml->addWidget(b);
    }
    cbIndices = new QComboBox(mov);
    cbIndices->setObjectName(QStringLiteral("cbIndices"));
    cbIndices->setToolTip(QStringLiteral("Índices (Ctrl+I)"));
    ml->addWidget(cbIndices);
    acIndice = action(QStringLiteral("acIndice"), QString(), QKeySequence(Qt::CTRL | Qt::Key_I), QString(), nullptr);
    connect(acIndice, &QAction::triggered, this, [this] {
        if (cbIndices->isEnabled())
            cbIndices->setFocus();
    });
    // Item data holds the index's field names joined by ';'. The recordset is reordered and
    // refreshed only when that differs from the current order, so picking the active index again
    // costs no query.
    connect(cbIndices, &QComboBox::activated, this, [this](int i) {
        guarded([this, i] {
            const QString fields = cbIndices->itemData(i).toString();
            if (fields != tbDados->order()) {
                tbDados->setOrder(fields);
                tbDados->refresh();
            }
        });
    });
    // The move panel is placed first in the bottom bar only when that bar uses a box layout.
    if (auto *bl = qobject_cast<QBoxLayout *>(pnConfirmacao->layout()))
        bl->insertWidget(0, mov);

    acAdicionar = action(QStringLiteral("acAdicionar"), QStringLiteral("&Adicionar"), QKeySequence(Qt::CTRL | Qt::Key_A),
                         QStringLiteral("Adiciona um novo registo."), &T_fmDB::Adicionar);
    acAdicionarCopia = action(QStringLiteral("acAdicionarCopia"), QStringLiteral("Adicionar &cópia"),
                              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), QStringLiteral("Adiciona uma cópia do registro atual."),
                              &T_fmDB::AdicionarCopia);
    acEditar = action(QStringLiteral("acEditar"), QStringLiteral("&Editar"), QKeySequence(Qt::CTRL | Qt::Key_E),
                      QStringLiteral("Edita os campos de um registro."), &T_fmDB::Editar);
    acExcluir = action(QStringLiteral("acExcluir"), QStringLiteral("E&xcluir"), QKeySequence(Qt::CTRL | Qt::Key_X),
                       QStringLiteral("Exclui um registro."), &T_fmDB::Excluir);
    acLocalizar = action(QStringLiteral("acLocalizar"), QStringLiteral("&Localizar"), QKeySequence(Qt::Key_F3),
                         QStringLiteral("Localiza registro usando o campo de índice atual."), &T_fmDB::Localizar);
    acSeguranca = action(QStringLiteral("acSeguranca"), QStringLiteral("Segurança"), QKeySequence(),
                         QStringLiteral("Define quais regras de segurança serão aplicadas ao registro atual"), &T_fmDB::Seguranca);
    acPropriedades = action(QStringLiteral("acPropriedades"), QStringLiteral("&Propriedades"), QKeySequence(Qt::CTRL | Qt::Key_G),
                            QStringLiteral("Aciona o controle de propriedades do arquivo."), &T_fmDB::Propriedades);
    acImprimir = action(QStringLiteral("acImprimir"), QStringLiteral("Im&primir"), QKeySequence(Qt::CTRL | Qt::Key_P),
                        QStringLiteral("Lista o arquivo de dados na impressora."), &T_fmDB::Imprimir);
    acVisualizar = action(QStringLiteral("acVisualizar"), QStringLiteral("&Visualizar impressão"), QKeySequence(Qt::CTRL | Qt::Key_R),
                          QStringLiteral("Visualiza a impressão do arquivo de dados."), &T_fmDB::Visualizar);
    acExcel = action(QStringLiteral("acExcel"), QStringLiteral("Analisar em planilha"), QKeySequence(),
                     QStringLiteral("Abre os registros numa planilha."), &T_fmDB::Excel);
    for (QAction *a : {acPropriedades, acAdicionar, acAdicionarCopia, acEditar, acExcluir, acLocalizar, acImprimir, acVisualizar,
                       acExcel, acSeguranca}) {
        bar->addAction(a);
        // "buEditar" for acEditar: the buttons are found by name (screenshots, tests).
        bar->widgetForAction(a)->setObjectName(QStringLiteral("bu") + a->objectName().mid(2));
    }

    // Every 100 ms the timer checks whether the form is the active window, and then it stops and
    // runs the command given by Procedimento once. The offscreen platform skips the check, since a
    // window there may never become active. showEvent starts it.
    tmComandos = new QTimer(this);
    tmComandos->setInterval(100);
    connect(tmComandos, &QTimer::timeout, this, [this] {
        if (!isActiveWindow() && QGuiApplication::platformName() != QLatin1String("offscreen"))
            return;
        tmComandos->stop();
        guarded([this] {
            switch (Procedimento) {
            case prNovo: Adicionar(); break;
            case prEditar: Editar(); break;
            case prExcluir: Excluir(); break;
            default: break;
            }
        });
    });
    connect(grPlanilha, &QAbstractItemView::doubleClicked, this, [this] { pcCampos->setCurrentIndex(0); });
    resize(720, 480);
}

// Adding the action to the form itself with a window shortcut context makes its key work anywhere
// in the form, even for acIndice, which no button shows. A null fn leaves the connection to the
// caller.
QAction *T_fmDB::action(const QString &name, const QString &caption, const QKeySequence &key, const QString &hint,
                        void (T_fmDB::*fn)())
{
    auto *a = new QAction(caption, this);
    a->setObjectName(name);
    a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
    a->setStatusTip(hint);
    a->setToolTip(hint);
    addAction(a);
    if (fn)
        connect(a, &QAction::triggered, this, [this, fn] {
            guarded([this, fn] {
                // Runs before every toolbar command, inside the same guarded call.
                ServerClockCheck();
                (this->*fn)();
            });
        });
    return a;
}

// Must be called before the first show; showEvent rejects a form without a recordset. It creates
// the recordset, reads its catalog, hands it to T_ds and binds the grid to the data source.
void T_fmDB::setTable(const QString &table)
{
    tbDados = new TRecordSet(nullptr, this);
    tbDados->setObjectName(QStringLiteral("tbDados"));
    tbDados->setTable(table);
    tbDados->readCatalog();
    setFormDataSet(tbDados);
    dsDados->bindGrid(grPlanilha);
    // New records are numbered and get the defaults; a cancelled one gives its number back.
    tbDados->onNewRecord = [this] {
        // In key-search mode, a new record only collects search values, so no number is taken.
        if (SearchMode())
            return;
        qint64 low = 0, high = 0;
        if (numberedKey(low, high)) {
            const QString key = tbDados->primaryKey().first();
            // Example: a smallint single-field key draws its value from the table's sequence
            // within 1..32767.
            tbDados->setValue(key, NextSequence(tbDados->catalog().table, tbDados->fieldInfo(key)->sqlName, low, high));
        }
        if (!DefaultFields.isEmpty()) {
            // Names and values pair by position: "Loja; Tipo" with one value gives Loja that value
            // and Tipo a null QVariant, since value(i) past the end returns one.
            const QStringList names = DefaultFields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
            for (int i = 0; i < names.size(); ++i)
                tbDados->setValue(names[i].trimmed(), DefaultValues.value(i));
        }
    };
    tbDados->beforeCancel = [this] {
        qint64 low = 0, high = 0;
        // A number is given back only for a record being inserted with a numbered key whose key is
        // not null.
        if (SearchMode() || tbDados->state() != TRecordState::Insert || !numberedKey(low, high))
            return;
        const QVariant key = tbDados->value(tbDados->primaryKey().first());
        if (!DbIsNull(key))
            ReleaseSequence(tbDados->catalog().table, DbToInt64(key));
    };
    connect(tbDados, &TRecordSet::dataChanged, this, [this](const QString &field) {
        // Only notifications with an empty field name refresh the counter and the actions; changes
        // to single fields leave them alone.
        if (field.isEmpty()) {
            updateCounter();
            updateActions();
        }
    });
    connect(tbDados, &TRecordSet::stateChanged, this, [this] {
        const bool browse = tbDados->state() == TRecordState::Browse;
        cbIndices->setEnabled(browse);
        lbRegistro->setEnabled(browse);
        updateActions();
    });
}

bool T_fmDB::numberedKey(qint64 &low, qint64 &high) const
{
    // Only a single-field primary key can be numbered. An identity field, or one whose tag has bit
    // 8 set, is left to other code. The type fixes the range written to low and high; any other
    // type returns false.
    if (!tbDados || tbDados->primaryKey().size() != 1)
        return false;
    const TFieldInfo *f = tbDados->fieldInfo(tbDados->primaryKey().first());
    if (!f || f->identity || (f->tag & 8))
        return false;
    switch (f->type) {
    case ftSmallint: low = 1; high = 32767; return true;
    case ftWord: low = 1; high = 65535; return true;
    case ftInteger: low = 1; high = 2147483647; return true;
    default: return false;
    }
}

void T_fmDB::showEvent(QShowEvent *event)
{
    if (!tbDados) {
        // The reject is queued, so it runs after this show has finished.
        QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
        Interaction::current().message(QStringLiteral("Informe uma tabela para este formulário."), Interaction::Icon::Error);
        return;
    }
    // The key filter goes on once, before the first show, except when the form was opened to
    // insert.
    if (!m_shownOnce && !FormKeyFields.isEmpty() && Procedimento != prNovo)
        guarded([this] { applyKeyFilter(); });
    const TProcedimento mode = Procedimento;
    Procedimento = prNone;   // the command runs from the timer, not from the dataset dialog's show
    T_ds::showEvent(event);
    Procedimento = mode;
    // A spontaneous show (e.g. a restore from minimised) and every later show skip the one-time
    // setup below.
    if (m_shownOnce || event->spontaneous())
        return;
    m_shownOnce = true;
    fillIndexes();
    // GoToLast applies only when no key filter narrowed the records.
    if (!tbDados->isEmpty() && FormKeyFields.isEmpty() && GoToLast)
        tbDados->last();
    if (FormReadOnly)
        tbDados->autoEdit = false;
    tbDados->autoEdit = false;   // a record is changed only through a command
    applyControlStates();
    updateCounter();
    updateActions();
    // With a procedure, the timer starts the command. Otherwise focus goes to Cancel, which closes
    // the form while browsing.
    if (Procedimento != prNone)
        tmComandos->start();
    else
        buCancelar->setFocus();
}

// Each FormIndexDefs entry becomes an item showing its field labels joined by ';', with the field
// names as data. An index naming any field the recordset lacks is left out. The selection follows
// the current order, or the primary key when no order is set; when findData finds nothing, it
// returns -1 and no item is selected.
void T_fmDB::fillIndexes()
{
    cbIndices->clear();
    for (const TTableCatalog::Index &ix : FormIndexDefs) {
        QStringList labels;
        bool usable = true;
        for (const QString &f : ix.fields) {
            const TFieldInfo *fi = tbDados->fieldInfo(f);
            if (!fi)
                usable = false;
            else
                labels << fi->label();
        }
        if (usable)
            cbIndices->addItem(labels.join(QLatin1Char(';')), ix.fields.join(QLatin1Char(';')));
    }
    const int at = cbIndices->findData(tbDados->order().isEmpty() ? FormPrimaryKeyFields : tbDados->order());
    cbIndices->setCurrentIndex(at);
}

void T_fmDB::applyKeyFilter()
{
    // Example: "Cliente; Loja" gives (\"Cliente\" = ?) AND (\"Loja\" = ?), using each field's SQL
    // name with inner double quotes doubled. FormKeyValues bind by position, and a missing value
    // binds null.
    const QStringList names = FormKeyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QStringList terms;
    QVariantList values;
    for (int i = 0; i < names.size(); ++i) {
        const TFieldInfo *f = tbDados->fieldInfo(names[i].trimmed());
        if (!f)
            throw EBrenvo(QStringLiteral("Campo \"%1\" não encontrado.").arg(names[i].trimmed()));
        terms << QStringLiteral("(\"%1\" = ?)").arg(QString(f->sqlName).replace(QLatin1Char('"'), QStringLiteral("\"\"")));
        values << FormKeyValues.value(i);
    }
    tbDados->setCondition(terms.join(QStringLiteral(" AND ")), values);
    if (tbDados->active())
        tbDados->refresh();
}

void T_fmDB::updateCounter()
{
    // The counter is blank while there is no recordset, it is closed or it is empty. Otherwise
    // recNo 1234 of 5000 reads "Registro: 1.234/5.000".
    if (!tbDados || !tbDados->active() || tbDados->isEmpty())
        lbRegistro->clear();
    else
        lbRegistro->setText(QStringLiteral("Registro: %1/%2").arg(Thousands(tbDados->recNo()), Thousands(tbDados->recordCount())));
}

void T_fmDB::updateActions()
{
    if (!tbDados)
        return;
    // Every command needs Browse state. Editing commands also need a form that is not read-only,
    // record commands need a current record, and each command also needs its bit in Permissoes.
    const bool browse = tbDados->state() == TRecordState::Browse;
    const bool current = browse && !tbDados->isEmpty();
    const auto may = [this](int p) { return (Permissoes & p) != 0; };
    const bool writable = browse && !FormReadOnly;
    acPropriedades->setEnabled(browse && may(pmPropriedades));
    acAdicionar->setEnabled(writable && may(pmAdicionar));
    acAdicionarCopia->setEnabled(acAdicionar->isEnabled());
    acEditar->setEnabled(writable && current && may(pmModificar));
    acExcluir->setEnabled(writable && current && may(pmExcluir));
    acSeguranca->setEnabled(writable && current);
    acLocalizar->setEnabled(current && may(pmVisualizar));
    acImprimir->setEnabled(current && may(pmImprimir));
    acVisualizar->setEnabled(current && may(pmImprimir));
    acExcel->setEnabled(current && may(pmExcel));
    // The security command shows only when the user's Regras2 has bit value 2, a record is current
    // and the table has a Regras field.
    acSeguranca->setVisible((AppState.User.Regras2 & 2) && current && tbDados->fieldInfo(QStringLiteral("Regras")));
}

// ---- commands -------------------------------------------------------------------------------

void T_fmDB::exigirPermissao(int permissao) const
{
    // The commands check again themselves because Procedimento can start them from the timer,
    // whatever the toolbar shows. The message names Direito or, when that is empty, the window
    // title.
    if (!(Permissoes & permissao))
        throw EBrenvo(SemPermissaoTexto(Direito.isEmpty() ? windowTitle() : Direito));
}

void T_fmDB::Adicionar()
{
    exigirPermissao(pmAdicionar);
    pcCampos->setCurrentIndex(0);
    // ContaClick counts commands in a row; buCancelarClick steps back one record when it exceeds
    // 1.
    ++ContaClick;
    m_ferramenta = feAdicionar;
    tbDados->insert();
    applyControlStates();
    if (QWidget *w = firstControl())
        w->setFocus();
}

void T_fmDB::AdicionarCopia()
{
    exigirPermissao(pmAdicionar);
    ++ContaClick;
    m_ferramenta = feAdicionarCopia;
    // The source values are read before insert() moves to the new record. With no current record,
    // this becomes a plain add.
    const bool had = tbDados->active() && !tbDados->isEmpty();
    QVariantList copy;
    if (had)
        for (int i = 0; i < tbDados->fields().size(); ++i)
            copy << tbDados->value(i);
    tbDados->insert();
    for (int i = 0; i < copy.size(); ++i) {
        const TFieldInfo &f = tbDados->fields()[i];
        // A copied value goes only into a writable, stored, non-identity field that is still null
        // after insert(), so the numbered key and onNewRecord defaults win over the copy. Null
        // source values are skipped.
        if (f.readOnly || f.calculated || f.identity || !DbIsNull(tbDados->value(i)) || DbIsNull(copy[i]))
            continue;
        tbDados->setValue(f.name, copy[i]);
    }
    pcCampos->setCurrentIndex(0);
    applyControlStates();
    if (QWidget *w = firstControl())
        w->setFocus();
}

void T_fmDB::Editar()
{
    exigirPermissao(pmModificar);
    pcCampos->setCurrentIndex(0);
    ++ContaClick;
    m_ferramenta = feModificar;
    // Opened with prEditar, the current record is edited at once. Otherwise the form asks for a
    // key, and buOKClick opens the edit after the record is found.
    if (Procedimento == prEditar) {
        tbDados->autoEdit = true;
        tbDados->edit();
        applyControlStates();
    } else {
        setSearchMode(true);
    }
    if (QWidget *w = firstControl())
        w->setFocus();
}

void T_fmDB::Excluir()
{
    exigirPermissao(pmExcluir);
    pcCampos->setCurrentIndex(0);
    ++ContaClick;
    m_ferramenta = feExcluir;
    // Opened with prExcluir on a key filter, the current record is asked about directly, and the
    // form closes whatever the answer.
    if (Procedimento == prExcluir && !FormKeyFields.isEmpty() && !tbDados->isEmpty()) {
        // Opened on one record: ask about it at once.
        const DeleteAnswer a = askDelete();
        if (a == DeleteAnswer::Yes)
            tbDados->deleteRecord();
        m_ferramenta = feFolear;
        close();
        return;
    }
    setSearchMode(true);
}

void T_fmDB::Localizar()
{
    exigirPermissao(pmVisualizar);
    pcCampos->setCurrentIndex(0);
    m_ferramenta = feLocalizar;
    setSearchMode(true);
}

void T_fmDB::Seguranca()
{
    TFieldInfo *f = tbDados->fieldInfo(QStringLiteral("Regras"));
    if (!(AppState.User.Regras2 & 2) || !f)
        return;
    f->tag |= KeepZeroTagBit;   // a mask of 0 is stored as 0
    QString mask = tbDados->displayText(QStringLiteral("Regras"));
    if (!EditarRegras(this, tbDados->catalog().table, f->name, mask))
        return;
    // A record already being edited takes the new mask into its pending changes. Otherwise it is
    // posted and refreshed at once. autoEdit is on only around the change, matching the rule that
    // records change only through commands.
    const bool wasEditing = tbDados->editing();
    tbDados->autoEdit = true;
    tbDados->setValue(f->name, mask.toLongLong());
    if (!wasEditing) {
        tbDados->post();
        tbDados->refresh();
    }
    tbDados->autoEdit = false;
}

void T_fmDB::Propriedades()
{
    exigirPermissao(pmPropriedades);
    T_fmDLPropriedades dlg(tbDados, this);
    dlg.exec();
    // The visible fields may have changed: the grid's columns follow.
    grPlanilha->recordModel()->reset();
    QString title = windowTitle();
    // The non-breaking space plus "[Filtrado]" is removed first and added back only while the
    // recordset is filtered, so repeated calls never stack it.
    const QString marker = QString(QChar(0x00A0)) + QStringLiteral("[Filtrado]");
    if (title.endsWith(marker))
        title.chop(marker.size());
    setWindowTitle(tbDados->filtered() ? title + marker : title);
}

void T_fmDB::Imprimir()
{
    exigirPermissao(pmImprimir);
    TDataSetReport report(tbDados, QStringLiteral("Relatório de ") + windowTitle());
    report.Print(this);
    if (QWidget *w = firstControl())
        w->setFocus();
}

void T_fmDB::Visualizar()
{
    exigirPermissao(pmImprimir);
    TDataSetReport report(tbDados, QStringLiteral("Relatório de ") + windowTitle());
    report.Preview(this);
    if (QWidget *w = firstControl())
        w->setFocus();
}

void T_fmDB::Excel()
{
    exigirPermissao(pmExcel);
    // FormTableName, when set, names the export; otherwise the table name is used.
    ExportarParaExcel(tbDados, FormTableName.isEmpty() ? tbDados->table() : FormTableName);
}

T_fmDB::DeleteAnswer T_fmDB::askDelete()
{
    const auto r = QMessageBox::warning(
        this, QApplication::applicationDisplayName(),
        QStringLiteral("A exclusão deste registro irá removê-lo definitivamente do arquivo.\n\n"
                       "Você tem certeza de que deseja excluir este registro ?"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    // Yes is the default button. Any result other than Yes or No, such as closing the box, counts
    // as Cancel.
    return r == QMessageBox::Yes ? DeleteAnswer::Yes : r == QMessageBox::No ? DeleteAnswer::No : DeleteAnswer::Cancel;
}

// At the last record, wrap goes back to the first and no wrap stays put; e.g. recNo 5 of 5 with
// wrap moves to record 1. An empty recordset is left alone.
void T_fmDB::moveNext(bool wrap)
{
    if (tbDados->isEmpty())
        return;
    if (tbDados->recNo() >= tbDados->recordCount()) {
        if (wrap)
            tbDados->first();
    } else {
        tbDados->next();
    }
}

void T_fmDB::movePrior(bool wrap)
{
    if (tbDados->isEmpty())
        return;
    // Mirror of moveNext: at record 1, wrap goes to the last record.
    if (tbDados->recNo() <= 1) {
        if (wrap)
            tbDados->last();
    } else {
        tbDados->prior();
    }
}

void T_fmDB::buOKClick()
{
    // Does nothing while the form's controls are disabled.
    if (!FormControlsEnabled)
        return;
    SetOkPressed(true);
    const TRecordState st = tbDados->state();
    if (st == TRecordState::Edit) {
        postRecord();
        tbDados->autoEdit = false;
        const QVariantList key = tbDados->keyValues();
        // The refresh can move the cursor, so the saved key values find the posted record again.
        tbDados->refresh();
        tbDados->locate(FormPrimaryKeyFields, key);
        if (Procedimento == prEditar) {
            close();
            return;
        }
        // Outside prEditar, editing goes on with the next record (wrapping); Editar then asks for
        // another key.
        moveNext(true);
        Editar();
        return;
    }
    if (st == TRecordState::SetKey && SearchMode()) {
        T_ds::buOKClick();   // finds the typed key, or says it was not found
        // When the lookup fails, search mode stays on and the user can type another key.
        if (SearchMode())
            return;          // nothing found: still asking for a key
        switch (m_ferramenta) {
        case feModificar:
            tbDados->autoEdit = true;
            tbDados->edit();
            tbDados->autoEdit = false;
            applyControlStates();
            if (QWidget *w = firstControl())
                w->setFocus();
            break;
        case feExcluir:
            switch (askDelete()) {
            case DeleteAnswer::Yes:
                // After a delete, the next key is asked for, or the search ends when no records
                // remain.
                tbDados->deleteRecord();
                if (!tbDados->isEmpty())
                    Excluir();
                else
                    buCancelarClick();
                break;
            case DeleteAnswer::No:
                moveNext(true);
                Excluir();
                break;
            case DeleteAnswer::Cancel:
                buCancelarClick();
                break;
            }
            // A form opened for one procedure closes after a single delete decision.
            if (Procedimento != prNone)
                close();
            break;
        case feLocalizar:
        default:
            m_ferramenta = feFolear;
            break;
        }
        return;
    }
    if (st == TRecordState::Insert) {
        // The tool is read before posting, so the next record starts with the same kind of add and
        // records can be entered in a row.
        const TFerramenta was = m_ferramenta;
        postRecord();
        if (Procedimento == prNovo) {
            close();
            return;
        }
        if (was == feAdicionarCopia)
            AdicionarCopia();
        else
            Adicionar();
    }
}

void T_fmDB::buCancelarClick()
{
    // While browsing, Cancel simply closes the form.
    if (tbDados->state() == TRecordState::Browse) {
        close();
        return;
    }
    const TFerramenta was = m_ferramenta;
    const TProcedimento mode = Procedimento;
    m_ferramenta = feFolear;
    if (SearchMode()) {
        setSearchMode(false);
        tbDados->cancel();
    } else {
        tbDados->cancel();
    }
    // The procedure is cleared before closing, so a form opened for one command ends after a
    // cancel, and the timer's command cannot run again later.
    Procedimento = prNone;
    if (mode != prNone) {
        close();
        return;
    }
    // buOKClick moved forward after each edit or delete decision, so after more than one click the
    // cursor steps back one record, wrapping; e.g. ContaClick 2 returns to the record handled
    // last.
    if ((was == feModificar || was == feExcluir) && ContaClick > 1)
        movePrior(true);
    ContaClick = 0;
    applyControlStates();
    if (buCancelar->isEnabled())
        buCancelar->setFocus();
}

// ---- the rule editor -----------------------------------------------------------------------------

void SetRegrasRunner(std::function<int(T_fmDB_Regras *)> runner)
{
    // An installed runner replaces exec() in EditarRegras and returns the result code in its
    // place; an empty function restores exec().
    RegrasRunner() = std::move(runner);
}

T_fmDB_Regras::T_fmDB_Regras(QWidget *parent) : T_dl(parent)
{
    setObjectName(QStringLiteral("T_fmDB_Regras"));
    setWindowTitle(QStringLiteral("Regras"));
    auto *lay = new QHBoxLayout(pnCampos);
    lxRegras = new QListWidget(pnCampos);
    lxRegras->setObjectName(QStringLiteral("lxRegras"));
    lay->addWidget(lxRegras, 1);
    auto *col = new QVBoxLayout;
    buTodas = new QPushButton(QStringLiteral(">>"), pnCampos);
    buNenhuma = new QPushButton(QStringLiteral("<<"), pnCampos);
    col->addWidget(buTodas);
    col->addWidget(buNenhuma);
    col->addStretch(1);
    lay->addLayout(col);
    connect(buTodas, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < lxRegras->count(); ++i)
            lxRegras->item(i)->setCheckState(Qt::Checked);
        CheckButons();
    });
    connect(buNenhuma, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < lxRegras->count(); ++i)
            lxRegras->item(i)->setCheckState(Qt::Unchecked);
        CheckButons();
    });
    connect(lxRegras, &QListWidget::itemChanged, this, [this] { CheckButons(); });
    resize(360, 320);
}

void T_fmDB_Regras::prepare()
{
    // The field is matched by name or SQL name, ignoring case; when several match, the last one
    // wins. An integer field allows rule codes 1..30 and a largeint field 1..60; any other type is
    // refused.
    TConnection *c = DefaultConnection();
    const TTableCatalog cat = ReadTableCatalog(c, TableName);
    const TFieldInfo *f = nullptr;
    for (const TFieldInfo &x : cat.fields)
        if (x.name.compare(FieldName, Qt::CaseInsensitive) == 0 || x.sqlName.compare(FieldName, Qt::CaseInsensitive) == 0)
            f = &x;
    if (!f)
        RaiseUserError(QStringLiteral("campo \"%1.%2\" não encontrado.").arg(TableName, FieldName));
    int top = 0;
    if (f->type == ftInteger)
        top = 30;
    else if (f->type == ftLargeint)
        top = 60;
    else
        RaiseUserError(QStringLiteral("o campo \"%1.%2\" não está em um formato numérico válido.").arg(TableName, FieldName));
    bool ok = false;
    // A mask that is not a number leaves every rule unchecked.
    const quint64 mask = Regras.toULongLong(&ok);
    TDataSet ds(c);
    ds.setSQL(QStringLiteral("SELECT Código, Descrição FROM Regras ORDER BY Código"));
    ds.open();
    // Signals stay blocked while filling, so itemChanged does not run CheckButons for each item;
    // it runs once at the end.
    const QSignalBlocker block(lxRegras);
    lxRegras->clear();
    for (int r = 0; r < ds.recordCount(); ++r) {
        const int code = DbToInt(ds.rowValue(r, 0));
        if (code < 1 || code > top)
            continue;
        auto *item = new QListWidgetItem(DbToText(ds.rowValue(r, 1)), lxRegras);
        item->setData(Qt::UserRole, code);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Bit n stands for code n: mask "6" (binary 110) checks codes 1 and 2. Codes outside
        // 1..top are not listed.
        item->setCheckState(ok && (mask >> code) & 1 ? Qt::Checked : Qt::Unchecked);
    }
    CheckButons();
}

void T_fmDB_Regras::CheckButons()
{
    int checked = 0;
    for (int i = 0; i < lxRegras->count(); ++i)
        if (lxRegras->item(i)->checkState() == Qt::Checked)
            ++checked;
    // ">>" stays enabled while any rule is unchecked and "<<" while any is checked. On an empty
    // list, both are disabled.
    buTodas->setEnabled(checked < lxRegras->count());
    buNenhuma->setEnabled(checked > 0);
}

void T_fmDB_Regras::buOKClick()
{
    quint64 mask = 0;
    for (int i = 0; i < lxRegras->count(); ++i)
        if (lxRegras->item(i)->checkState() == Qt::Checked)
            mask |= quint64(1) << lxRegras->item(i)->data(Qt::UserRole).toInt();
    Regras = QString::number(mask);
    okLogic();
}

// Returns true and replaces mask only when the dialog was accepted through OK. A cancel leaves
// mask as it came in.
bool EditarRegras(QWidget *parent, const QString &table, const QString &field, QString &mask)
{
    T_fmDB_Regras dlg(parent);
    dlg.TableName = table;
    dlg.FieldName = field;
    dlg.Regras = mask;
    dlg.prepare();
    const int rc = RegrasRunner() ? RegrasRunner()(&dlg) : dlg.exec();
    if (rc != QDialog::Accepted || !dlg.OkPressed())
        return false;
    mask = dlg.Regras;
    return true;
}
