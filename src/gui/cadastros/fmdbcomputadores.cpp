/*
 * Builds the profile window for one station over the "Computadores" table, its extras dialog, and
 * two replaceable hooks. In the profile window, switches() derives the cash, fiscal and ECF flags
 * from Caixa, Tipo and ImpressoraFiscal. Data and state signals call dependentChanged, which
 * clears the fields a switch no longer allows and sets their required flags. The control hook
 * calls dependentState and buttonStates to enable controls. After a save the computers cache is
 * invalidated and the extras dialog opens through a queued call. T_fmDBComputadores_CA loads the
 * scale settings and the service kinds on its first show and writes both on OK.
 * EditarConfiguracoesAdicionais runs that dialog, and the two setters replace its modal run and
 * the name picker.
 */
#include "gui/cadastros/fmdbcomputadores.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/dialect.h"
#include "core/db/registration.h"
#include "core/messaging/messenger.h"
#include "core/messaging/sysmessages.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"
#include "gui/forms/datasource.h"
#include "gui/printing/fmdlconfigimpressora.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// This function-local static stays empty until SetConfiguracoesAdicionaisRunner sets it. While it
// is set, EditarConfiguracoesAdicionais calls it instead of exec and ignores its int result.
std::function<int(T_fmDBComputadores_CA *)> &ExtrasRunner()
{
    static std::function<int(T_fmDBComputadores_CA *)> runner;
    return runner;
}

// While this is empty, buLocalizarClick falls back to DefaultBrowse.
std::function<QString(QWidget *, const QStringList &)> &Browser()
{
    static std::function<QString(QWidget *, const QStringList &)> browser;
    return browser;
}

// The cash station's block and the fiscal printer's: which fields follow which switch.
const QStringList kCaixaRequired{QStringLiteral("ContaCorrente"), QStringLiteral("Tipo")};
// The fields that are enabled only while Caixa is on and are cleared when it is turned off while
// editing. kCaixaRequired is the subset that also becomes required.
const QStringList kCaixaEnabled{QStringLiteral("ContaCorrente"), QStringLiteral("Tipo"), QStringLiteral("Turno"),
                                QStringLiteral("Caixa_Grupo")};
// These fields are enabled, required and kept only while the ECF switch is on; otherwise they are
// cleared while editing.
const QStringList kEcfFields{QStringLiteral("ECFModeloACBR"), QStringLiteral("ECFPorta"), QStringLiteral("ECFVelocidade")};
// Fields that move a station's identity or its cash and fiscal settings: only an
// administrator changes them.
const QStringList kIdentityFields{QStringLiteral("Computador"),       QStringLiteral("Caixa"),
                                  QStringLiteral("ContaCorrente"),    QStringLiteral("Tipo"),
                                  QStringLiteral("Turno"),            QStringLiteral("Caixa_Grupo"),
                                  QStringLiteral("ImpressoraFiscal"), QStringLiteral("ECFModeloACBR"),
                                  QStringLiteral("ECFPorta"),         QStringLiteral("ECFVelocidade")};

// The ImpressoraFiscal value bound to the "AcBR (Multi Marcas)" entry. switches() compares against
// it to set the ECF flag.
constexpr int kEcfAcbr = 250;

// Either the SA flag or the user name ADMIN in any letter case is enough; for example "admin"
// qualifies.
bool IsAdministrator()
{
    return AppState.User.SA || AppState.User.Name.compare(QLatin1String("ADMIN"), Qt::CaseInsensitive) == 0;
}

// Every lookup set up here is keyed on the target table's Código.
void SetLookup(TFieldInfo &f, const char *table, const char *shown)
{
    f.lookupTable = QString::fromUtf8(table);
    f.lookupKeyField = QStringLiteral("Código");
    f.lookupResultField = QString::fromUtf8(shown);
}

// Picking a row copies its text into the edit box, so the result always comes from the edit box,
// and a name missing from the list can be typed. A double click accepts. A cancel, or an accept
// with a blank box, returns an empty string, which the caller treats as no choice.
QString DefaultBrowse(QWidget *parent, const QStringList &names)
{
    QDialog dlg(parent);
    dlg.setObjectName(QStringLiteral("dlComputador"));
    dlg.setWindowTitle(QStringLiteral("Computador"));
    auto *lay = new QVBoxLayout(&dlg);
    auto *list = new QListWidget(&dlg);
    list->addItems(names);
    auto *edit = new QLineEdit(&dlg);
    edit->setPlaceholderText(QStringLiteral("Nome do computador"));
    QObject::connect(list, &QListWidget::currentTextChanged, edit, &QLineEdit::setText);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dlg, &QDialog::accept);
    auto *bb = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    QObject::connect(bb, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(bb, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    lay->addWidget(list);
    lay->addWidget(edit);
    lay->addWidget(bb);
    dlg.resize(320, 360);
    return dlg.exec() == QDialog::Accepted ? edit->text().trimmed() : QString();
}

} // namespace

// ---- the profile --------------------------------------------------------------------------

T_fmDBComputadores::T_fmDBComputadores(QWidget *parent) : T_fmDB(parent)
{
    setObjectName(QStringLiteral("T_fmDBComputadores"));
    setWindowTitle(QStringLiteral("Perfil deste computador"));
    // Read before setTable. It decides Código's tag (9 or 1) and whether dependentState leaves
    // Código enabled outside search mode.
    FSequenced = IsIdentityTable(QStringLiteral("Computadores"));
    setTable(QStringLiteral("Computadores"));
    // Fixed for the window's lifetime: it decides the read-only flags set below and whether
    // Localizar can be enabled.
    m_identityEditable = IsAdministrator();

    TFieldInfo &codigo = tbDados->fieldByName(QStringLiteral("Código"));
    codigo.displayWidth = 3;
    codigo.displayFormat = QStringLiteral("000");
    codigo.tag = FSequenced ? 9 : 1;
    tbDados->fieldByName(QStringLiteral("Status")).tag = 1;
    struct Label {
        const char *field;
        const char *label;
    };
    // Only the labels change here; required flags for the cash and fiscal fields are set later by
    // dependentChanged.
    for (const Label &l : {Label{"Descrição", "Descrição"}, Label{"Computador", "Nome do computador"},
                           Label{"Impressora", "Impressora principal"}, Label{"Unidade", "Unidade"},
                           Label{"Setor", "Setor"}, Label{"Caixa", "Computador caixa"},
                           Label{"ContaCorrente", "Conta corrente"}, Label{"Tipo", "Tipo"},
                           Label{"ImpressoraFiscal", "Impressora Fiscal"}, Label{"Turno", "Turno"},
                           Label{"Turnos", "Turnos"}, Label{"Caixa_Grupo", "Grupo de caixas"},
                           Label{"ECFModeloACBR", "Modelo AcBR"}, Label{"ECFPorta", "Porta"},
                           Label{"ECFVelocidade", "Velocidade"}})
        tbDados->fieldByName(QString::fromUtf8(l.field)).displayLabel = QString::fromUtf8(l.label);
    // These five fields are always required, whatever the switches say.
    for (const char *req : {"Descrição", "Computador", "Impressora", "Unidade", "Setor"})
        tbDados->fieldByName(QString::fromUtf8(req)).required = true;
    // fieldInfo gives null for a column the table lacks, so each of these is hidden only if it
    // exists; the other settings use fieldByName.
    for (const char *hidden : {"DataDaInclusão", "DataDeEdição", "ComputadorGUID", "ImpressoraDaNotaFiscal", "ECFFabricante"})
        if (TFieldInfo *f = tbDados->fieldInfo(QString::fromUtf8(hidden)))
            f->visible = false;
    SetLookup(tbDados->fieldByName(QStringLiteral("Unidade")), "Unidades", "Nome");
    SetLookup(tbDados->fieldByName(QStringLiteral("Setor")), "Setores", "Descrição");
    SetLookup(tbDados->fieldByName(QStringLiteral("ContaCorrente")), "ContasCorrentes", "Descrição");
    SetLookup(tbDados->fieldByName(QStringLiteral("Turno")), "Turnos2", "Descrição");
    // For a non-administrator the station's identity and its cash and fiscal fields are read-only.
    // Both field buttons check readOnly too, so Localizar cannot write Computador.
    if (!m_identityEditable)
        for (const QString &f : kIdentityFields)
            tbDados->fieldByName(f).readOnly = true;

    auto *form = new QFormLayout(tsCamposPanel);
    form->setContentsMargins(12, 12, 12, 12);
    // Small factories for the panel's controls; width 0 leaves the line edit's width unlimited.
    auto line = [this](const char *name, int width = 0) {
        auto *e = new QLineEdit(tsCamposPanel);
        e->setObjectName(QString::fromLatin1(name));
        if (width)
            e->setMaximumWidth(width);
        return e;
    };
    auto lookup = [this](const char *name, const char *hint) {
        auto *c = new TDBLookupCombo(tsCamposPanel);
        c->setObjectName(QString::fromLatin1(name));
        c->setToolTip(QString::fromUtf8(hint));
        return c;
    };
    auto fixed = [this](const char *name) {
        auto *c = new QComboBox(tsCamposPanel);
        c->setObjectName(QString::fromLatin1(name));
        return c;
    };
    // Puts a field and its button on one row, with the field taking the extra width.
    auto withButton = [this](QWidget *w, QPushButton *b) {
        auto *row = new QWidget(tsCamposPanel);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(w, 1);
        h->addWidget(b);
        return row;
    };
    edCodigo = line("edCodigo", 60);
    edDescricao = line("edDescricao");
    auto *codeRow = new QWidget(tsCamposPanel);
    auto *ch = new QHBoxLayout(codeRow);
    ch->setContentsMargins(0, 0, 0, 0);
    ch->addWidget(edCodigo);
    ch->addWidget(edDescricao, 1);
    edComputador = line("edComputador");
    buLocalizar = new QPushButton(QStringLiteral("Localizar na rede..."), tsCamposPanel);
    buLocalizar->setObjectName(QStringLiteral("buLocalizar"));
    edImpressora = line("edImpressora");
    buConfigurarImpressora = new QPushButton(QStringLiteral("Configurar impressora..."), tsCamposPanel);
    buConfigurarImpressora->setObjectName(QStringLiteral("buConfigurarImpressora"));
    lcUnidade = lookup("lcUnidade", "Selecione a unidade deste computador.");
    lcSetor = lookup("lcSetor", "Selecione o setor deste computador.");
    ckCaixa = new QCheckBox(QStringLiteral("Computador caixa"), tsCamposPanel);
    ckCaixa->setObjectName(QStringLiteral("ckCaixa"));
    lcContaCorrente = lookup("lcContaCorrente", "Selecione a conta corrente do caixa.");
    lcTurno = lookup("lcTurno", "Selecione o turno do caixa.");
    edGrupo = line("edGrupo", 80);
    cbTipo = fixed("cbTipo");
    cbControlador = fixed("cbControlador");
    cbModelo = fixed("cbModelo");
    cbPorta = fixed("cbPorta");
    cbPorta->setEditable(true);
    cbVelocidade = fixed("cbVelocidade");
    buAdicionais = new QPushButton(QStringLiteral("Configurações adicionais..."), tsCamposPanel);
    buAdicionais->setObjectName(QStringLiteral("buAdicionais"));

    form->addRow(QStringLiteral("&Computador:"), codeRow);
    form->addRow(QStringLiteral("&Nome do computador:"), withButton(edComputador, buLocalizar));
    form->addRow(QStringLiteral("&Impressora principal:"), withButton(edImpressora, buConfigurarImpressora));
    form->addRow(QStringLiteral("&Unidade:"), lcUnidade);
    form->addRow(QStringLiteral("&Setor:"), lcSetor);
    form->addRow(QString(), ckCaixa);
    form->addRow(QStringLiteral("&Conta corrente:"), lcContaCorrente);
    form->addRow(QStringLiteral("&Turno:"), lcTurno);
    form->addRow(QStringLiteral("&Grupo:"), edGrupo);
    form->addRow(QStringLiteral("Ti&po:"), cbTipo);
    form->addRow(QStringLiteral("&Controlador:"), cbControlador);
    form->addRow(QStringLiteral("Modelo Ac&BR:"), cbModelo);
    form->addRow(QStringLiteral("&Porta:"), cbPorta);
    form->addRow(QStringLiteral("&Velocidade:"), cbVelocidade);
    form->addRow(QString(), buAdicionais);

    dsDados->bind(edCodigo, QStringLiteral("Código"));
    dsDados->bind(edDescricao, QStringLiteral("Descrição"));
    dsDados->bind(edComputador, QStringLiteral("Computador"));
    dsDados->bind(edImpressora, QStringLiteral("Impressora"));
    dsDados->bind(lcUnidade, QStringLiteral("Unidade"));
    dsDados->bind(lcSetor, QStringLiteral("Setor"));
    dsDados->bind(ckCaixa, QStringLiteral("Caixa"));
    dsDados->bind(lcContaCorrente, QStringLiteral("ContaCorrente"));
    dsDados->bind(lcTurno, QStringLiteral("Turno"));
    dsDados->bind(edGrupo, QStringLiteral("Caixa_Grupo"));
    // Each text maps to the value stored in the field: "Sem emissão" stores 1 and "ECF" stores 3.
    // switches() treats only 3 as fiscal.
    dsDados->bindValues(cbTipo, QStringLiteral("Tipo"),
                        {QStringLiteral("Sem emissão de documento fiscal"), QStringLiteral("ECF (Emissor de Cupom Fiscal)")},
                        {1, 3});
    dsDados->bindValues(cbControlador, QStringLiteral("ImpressoraFiscal"), {QStringLiteral("AcBR (Multi Marcas)")}, {kEcfAcbr});
    const QStringList models{QStringLiteral("Bematech"), QStringLiteral("Sweda"),    QStringLiteral("Daruma"),
                             QStringLiteral("Schalter"), QStringLiteral("Mecaf"),    QStringLiteral("Yanco"),
                             QStringLiteral("DataRegis"), QStringLiteral("Urano"),   QStringLiteral("ICash"),
                             QStringLiteral("Quattro"),  QStringLiteral("FiscNET"),  QStringLiteral("Epson"),
                             QStringLiteral("NCR"),      QStringLiteral("SwedaSTX")};
    // Model values start at 2 and follow the list order, so Bematech stores 2, Sweda 3, and so on
    // up to SwedaSTX at 15.
    QVariantList modelValues;
    for (int i = 0; i < models.size(); ++i)
        modelValues << i + 2;
    dsDados->bindValues(cbModelo, QStringLiteral("ECFModeloACBR"), models, modelValues);
    // Porta is bound as text on an editable combo, so any port name can be stored. The combo is
    // cleared and then given COM1 to COM9 as suggestions after binding.
    dsDados->bind(cbPorta, QStringLiteral("ECFPorta"));
    QStringList ports;
    for (int i = 1; i <= 9; ++i)
        ports << QStringLiteral("COM%1").arg(i);
    cbPorta->clear();
    cbPorta->addItems(ports);
    // Text and stored value are the same number; for example, the text "115200" stores 115200.
    const QList<int> speeds{9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
    QStringList speedTexts;
    QVariantList speedValues;
    for (int s : speeds) {
        speedTexts << QString::number(s);
        speedValues << s;
    }
    dsDados->bindValues(cbVelocidade, QStringLiteral("ECFVelocidade"), speedTexts, speedValues);

    // The button actions run inside guarded, like the other actions of the window.
    connect(buLocalizar, &QPushButton::clicked, this, [this] { guarded([this] { buLocalizarClick(); }); });
    connect(buConfigurarImpressora, &QPushButton::clicked, this,
            [this] { guarded([this] { buConfigurarImpressoraClick(); }); });
    connect(buAdicionais, &QPushButton::clicked, this, [this] { guarded([this] { buAdicionaisClick(); }); });

    // The dependent fields follow the cash switch, the station type and the fiscal driver.
    setCtrlProp([this](QWidget *w, bool &handled) {
        // The three buttons are not bound to fields. Marking them handled keeps the default
        // handling away and leaves their state to buttonStates.
        if (w == buLocalizar || w == buConfigurarImpressora || w == buAdicionais) {
            handled = true;
            buttonStates();
            return;
        }
        // The default handling sets the state first. When it handled a bound control,
        // dependentState may then disable it again according to the switches.
        CtrlEnabled(w, handled);
        if (handled)
            dependentState(w);
    });
    // Every field change reaches dependentChanged, which ignores unrelated fields. A state change
    // passes an empty name, which means "recheck everything".
    connect(tbDados, &TRecordSet::dataChanged, this, [this](const QString &field) { dependentChanged(field); });
    connect(tbDados, &TRecordSet::stateChanged, this, [this] {
        dependentChanged(QString());
        buttonStates();
    });
    // The buttons depend on whether the set is empty, so a scroll rechecks them.
    connect(tbDados, &TRecordSet::afterScroll, this, [this] { buttonStates(); });

    // The previous handler is chained so the base defaults still apply. In search mode the new
    // record is left blank as search criteria. Otherwise the profile starts active, with status 0,
    // the current unit and Caixa off, so the cash fields start disabled.
    const auto previousNew = tbDados->onNewRecord;
    tbDados->onNewRecord = [this, previousNew] {
        if (previousNew)
            previousNew();
        if (SearchMode())
            return;
        tbDados->setValue(QStringLiteral("Ativo"), 1);
        tbDados->setValue(QStringLiteral("Status"), 0);
        tbDados->setValue(QStringLiteral("Unidade"), UnidadeAtual());
        tbDados->setValue(QStringLiteral("Caixa"), 0);
    };
    // Sets the inclusion date only on an insert; the edit date is set on every save.
    tbDados->beforePost = [this] {
        const QDateTime now = QDateTime::currentDateTime();
        if (tbDados->state() == TRecordState::Insert)
            tbDados->setValue(QStringLiteral("DataDaInclusão"), now);
        tbDados->setValue(QStringLiteral("DataDeEdição"), now);
    };
    tbDados->afterPost = [this] {
        // Every station reads the profiles again, this one included.
        InvalidaCache(tiComputadores, true);
        // The extras of the saved profile open right after the save (the browser has
        // moved on to its next step by then, so the profile's key is taken now).
        if (!buAdicionais->isVisible())
            return;
        // The key and unit are copied by value into the queued call, which runs only after the
        // current event handling returns to the event loop.
        const int codigo = DbToInt(tbDados->value(QStringLiteral("Código")));
        const int unidade = DbToInt(tbDados->value(QStringLiteral("Unidade")));
        QMetaObject::invokeMethod(
            this, [this, codigo, unidade] { guarded([this, codigo, unidade] { EditarConfiguracoesAdicionais(this, codigo, unidade); }); },
            Qt::QueuedConnection);
    };
    resize(640, 560);
}

// Acts only on the first non-spontaneous show with an open table and no Procedimento set. m_shown
// is set before the work, so it never repeats, even after an error. An empty table with key fields
// starts a new profile; otherwise the row of this computer's ID is located.
void T_fmDBComputadores::showEvent(QShowEvent *event)
{
    T_fmDB::showEvent(event);
    if (m_shown || event->spontaneous() || !tbDados->active() || Procedimento != prNone)
        return;
    m_shown = true;
    guarded([this] {
        if (!FormKeyFields.isEmpty() && tbDados->isEmpty()) {
            Adicionar();
            return;
        }
        tbDados->locate(QStringLiteral("Código"), {AppState.ComputerID});
    });
    buttonStates();
}

// The flags form a chain: ecf needs fiscal, and fiscal needs caixa. For example, Caixa 1, Tipo 3
// and ImpressoraFiscal 250 give all three; Tipo 1 gives only caixa.
T_fmDBComputadores::Switches T_fmDBComputadores::switches() const
{
    Switches sw;
    sw.caixa = DbToBool(tbDados->value(QStringLiteral("Caixa")));
    sw.fiscal = sw.caixa && DbToInt(tbDados->value(QStringLiteral("Tipo"))) == 3;
    sw.ecf = sw.fiscal && DbToInt(tbDados->value(QStringLiteral("ImpressoraFiscal"))) == kEcfAcbr;
    return sw;
}

void T_fmDBComputadores::dependentChanged(const QString &field)
{
    // The setValue and clearValue calls below fire dataChanged again, and this flag stops that
    // from re-entering the method.
    if (m_adjusting)
        return;
    const bool all = field.isEmpty();
    const auto is = [&field](const char *name) { return field.compare(QString::fromUtf8(name), Qt::CaseInsensitive) == 0; };
    if (!all && !is("Caixa") && !is("Tipo") && !is("ImpressoraFiscal"))
        return;
    m_adjusting = true;
    // Values are only changed while the record is being edited outside search mode; the required
    // flags below are updated in every case.
    const bool editing = tbDados->editing() && !SearchMode();
    const bool caixa = switches().caixa;
    // Turning Caixa on gives an empty Tipo the value 1. A recheck of all fields (empty name) does
    // not apply this default. Turning Caixa off clears every cash field, Tipo included.
    if (editing && (all || is("Caixa"))) {
        if (caixa && is("Caixa") && tbDados->isNull(QStringLiteral("Tipo")))
            tbDados->setValue(QStringLiteral("Tipo"), 1);
        if (!caixa)
            for (const QString &f : kCaixaEnabled)
                if (!tbDados->isNull(f))
                    tbDados->clearValue(f);
    }
    // switches() is read again after each clearing step: clearing Tipo above turns fiscal off,
    // which then clears ImpressoraFiscal, which in turn turns ecf off and clears the ECF fields.
    const bool fiscal = switches().fiscal;
    if (editing && !fiscal && !tbDados->isNull(QStringLiteral("ImpressoraFiscal")))
        tbDados->clearValue(QStringLiteral("ImpressoraFiscal"));
    const bool ecf = switches().ecf;
    if (editing && !ecf)
        for (const QString &f : kEcfFields)
            if (!tbDados->isNull(f))
                tbDados->clearValue(f);
    // The required flags follow the current switches even when not editing, so a save checks only
    // the fields that apply.
    for (const QString &f : kCaixaRequired)
        tbDados->fieldByName(f).required = caixa;
    tbDados->fieldByName(QStringLiteral("ImpressoraFiscal")).required = fiscal;
    for (const QString &f : kEcfFields)
        tbDados->fieldByName(f).required = ecf;
    // The flag is reset before applyControlStates, whose control hook calls dependentState and
    // buttonStates.
    m_adjusting = false;
    applyControlStates();
    buttonStates();
}

void T_fmDBComputadores::dependentState(QWidget *control)
{
    // Unbound controls, controls already disabled by the default handling, and a closed table are
    // left alone.
    const QString field = dsDados->fieldOf(control);
    if (field.isEmpty() || !control->isEnabled() || !tbDados->active())
        return;
    bool on = true;
    // Código can be typed only when the table does not number it, or in search mode. In search
    // mode every other field stays enabled so it can serve as a criterion.
    if (field == QStringLiteral("Código"))
        on = !FSequenced || SearchMode();
    else if (!SearchMode()) {
        const Switches sw = switches();
        if (kCaixaEnabled.contains(field))
            on = sw.caixa;
        else if (field == QLatin1String("ImpressoraFiscal"))
            on = sw.fiscal;
        else if (kEcfFields.contains(field))
            on = sw.ecf;
    }
    control->setEnabled(on);
}

void T_fmDBComputadores::buttonStates()
{
    // Returns early until the record set and the buttons exist.
    if (!tbDados || !buAdicionais)
        return;
    const TRecordState s = tbDados->state();
    const bool live = s != TRecordState::Inactive && !SearchMode();
    // Localizar also needs administrator rights. Adicionais needs a row in Browse or Edit, because
    // the extras are keyed on a profile's Código.
    buLocalizar->setEnabled(live && m_identityEditable);
    buConfigurarImpressora->setEnabled(live);
    buAdicionais->setEnabled((s == TRecordState::Browse || s == TRecordState::Edit) && !tbDados->isEmpty() &&
                             !SearchMode());
}

// Trims and uppercases every name, drops empty ones and duplicates, and sorts the rest. For
// example, stations " pdv1 " and "Caixa", table name "PDV1" and host "srv" give CAIXA, PDV1, SRV.
QStringList T_fmDBComputadores::NetworkComputerNames(const QStringList &messengerStations)
{
    QStringList names;
    for (const QString &s : messengerStations)
        names << s.trimmed().toUpper();
    TDataSet ds(DefaultConnection());
    ds.setSQL(QStringLiteral("SELECT Computador FROM Computadores WHERE Computador IS NOT NULL"));
    ds.open();
    for (ds.first(); !ds.eof(); ds.next())
        names << DbToText(ds.value(0)).trimmed().toUpper();
    names << ThisHostName().toUpper();
    names.removeAll(QString());
    names.removeDuplicates();
    names.sort();
    return names;
}

void T_fmDBComputadores::buLocalizarClick()
{
    const TRecordState s = tbDados->state();
    const TFieldInfo *f = tbDados->fieldInfo(QStringLiteral("Computador"));
    // Repeats the button's conditions, because the name field may be read-only for a
    // non-administrator.
    if (s == TRecordState::Inactive || SearchMode() || !f || f->readOnly)
        return;
    QStringList seen;
    if (TMainMessenger *m = TSystemMessageHub::instance().messenger())
        seen = m->userList();
    const QStringList names = NetworkComputerNames(seen);
    // The choice is uppercased to match the list's names, so the containment check below compares
    // like with like.
    const QString chosen = (Browser() ? Browser() : DefaultBrowse)(this, names).trimmed().toUpper();
    if (chosen.isEmpty())
        return;
    // A name nobody announced is looked up, so a typing error is noticed before it is saved.
    if (!names.contains(chosen) && QHostInfo::fromName(chosen).error() != QHostInfo::NoError &&
        !Interaction::current().question(
            QStringLiteral("O computador \"%1\" não foi encontrado na rede. Usar este nome assim mesmo?").arg(chosen), false))
        return;
    // A row in Browse is put into Edit first so setValue has a record to change. Insert and Edit
    // are written as they are.
    if (s == TRecordState::Browse)
        tbDados->edit();
    tbDados->setValue(QStringLiteral("Computador"), chosen);
    edComputador->setFocus();
    edComputador->selectAll();
}

void T_fmDBComputadores::buConfigurarImpressoraClick()
{
    const TRecordState s = tbDados->state();
    const TFieldInfo *f = tbDados->fieldInfo(QStringLiteral("Impressora"));
    if (s == TRecordState::Inactive || SearchMode() || !f || f->readOnly)
        return;
    // An empty result means the printer dialog was cancelled, and the field is left unchanged.
    const QString params = ConfigurarImpressora(this, DbToText(tbDados->value(QStringLiteral("Impressora"))), false);
    if (params.isEmpty())
        return;
    if (s == TRecordState::Browse)
        tbDados->edit();
    tbDados->setValue(QStringLiteral("Impressora"), params);
}

void T_fmDBComputadores::buAdicionaisClick()
{
    // The extras are keyed on the current profile, so an empty table does nothing.
    if (tbDados->isEmpty())
        return;
    EditarConfiguracoesAdicionais(this, DbToInt(tbDados->value(QStringLiteral("Código"))),
                                  DbToInt(tbDados->value(QStringLiteral("Unidade"))));
}

// ---- the extras -----------------------------------------------------------------------------

T_fmDBComputadores_CA::T_fmDBComputadores_CA(QWidget *parent) : T_dl(parent)
{
    setObjectName(QStringLiteral("T_fmDBComputadores_CA"));
    setWindowTitle(QStringLiteral("Configuações Adicionais"));
    auto *lay = new QVBoxLayout(pnCampos);
    lay->setContentsMargins(8, 8, 8, 8);
    pcPaginas = new QTabWidget(pnCampos);
    pcPaginas->setObjectName(QStringLiteral("pcPaginas"));
    lay->addWidget(pcPaginas);

    auto *at = new QWidget(pcPaginas);
    auto *g = new QGridLayout(at);
    g->addWidget(new QLabel(QStringLiteral("Atendimento:"), at), 0, 0, 1, 2);
    g->addWidget(new QLabel(QStringLiteral("Ambiente:"), at), 0, 2);
    g->addWidget(new QLabel(QStringLiteral("Preço:"), at), 0, 3);
    // Row i takes the i-th letter for its object names; for example, the first row gets chBAtivo,
    // cbBAmbiente and cbBPreco.
    const QString letters = QStringLiteral("BMCSADE");
    const QList<TStationKind> kinds = StationKindTemplate();
    for (int i = 0; i < kinds.size(); ++i) {
        KindRow r;
        r.kind = kinds[i];
        const QString letter = letters.mid(i, 1);
        r.chAtivo = new QCheckBox(kinds[i].Caption, at);
        r.chAtivo->setObjectName(QStringLiteral("ch%1Ativo").arg(letter));
        // Three states map to the kind's Checked, Unchecked and Grey values in load and buOKClick.
        r.chAtivo->setTristate(true);
        r.cbAmbiente = new QComboBox(at);
        r.cbAmbiente->setObjectName(QStringLiteral("cb%1Ambiente").arg(letter));
        r.cbPreco = new QComboBox(at);
        r.cbPreco->setObjectName(QStringLiteral("cb%1Preco").arg(letter));
        g->addWidget(r.chAtivo, i + 1, 0, 1, 2);
        g->addWidget(r.cbAmbiente, i + 1, 2);
        g->addWidget(r.cbPreco, i + 1, 3);
        rows << r;
    }
    g->setColumnStretch(2, 1);
    g->setColumnStretch(3, 1);
    g->setRowStretch(kinds.size() + 1, 1);
    pcPaginas->addTab(at, QStringLiteral("Atendimentos"));

    auto *ba = new QWidget(pcPaginas);
    auto *fb = new QFormLayout(ba);
    chBalancaAtiva = new QCheckBox(QStringLiteral("&Ativa"), ba);
    chBalancaAtiva->setObjectName(QStringLiteral("chBalancaAtiva"));
    // Each combo starts with no selection (index -1), which lets buOKClick detect a field left
    // unset.
    auto box = [ba](const char *name, const QStringList &items) {
        auto *c = new QComboBox(ba);
        c->setObjectName(QString::fromLatin1(name));
        c->addItems(items);
        c->setCurrentIndex(-1);
        return c;
    };
    cbBalancaPorta = box("cbBalancaPorta", StationScalePorts());
    cbBalancaModelo = box("cbBalancaModelo", StationScaleModels());
    cbBalancaTaxa = box("cbBalancaTaxa", StationScaleRates());
    cbBalancaDecimais = box("cbBalancaDecimais", StationScaleDecimals());
    fb->addRow(QString(), chBalancaAtiva);
    fb->addRow(QStringLiteral("&Porta:"), cbBalancaPorta);
    fb->addRow(QStringLiteral("&Modelo:"), cbBalancaModelo);
    fb->addRow(QStringLiteral("&Taxa de \ntransmissão:"), cbBalancaTaxa);
    fb->addRow(QStringLiteral("&Decimais:"), cbBalancaDecimais);
    pcPaginas->addTab(ba, QStringLiteral("Balança"));
    // clicked fires only on user clicks, not on setChecked, so load calls scaleStates itself after
    // setting the box.
    connect(chBalancaAtiva, &QCheckBox::clicked, this, [this] { scaleStates(); });
    scaleStates();
    resize(560, 380);
}

void T_fmDBComputadores_CA::scaleStates()
{
    const bool on = chBalancaAtiva->isChecked();
    for (QComboBox *c : {cbBalancaPorta, cbBalancaModelo, cbBalancaTaxa, cbBalancaDecimais})
        c->setEnabled(on);
}

void T_fmDBComputadores_CA::load()
{
    // Computador must be at least 1. A Unidade of 0 is replaced by the current unit before it is
    // used in the queries.
    if (Computador < 1)
        RaiseUserError(QStringLiteral("computador não informado."));
    if (Unidade == 0)
        Unidade = UnidadeAtual();

    const TStationScale scale = ReadStationScale(Computador);
    chBalancaAtiva->setChecked(scale.Ativa);
    if (scale.Ativa) {
        // Porta is stored 1-based and Modelo and Decimais as list indexes. For example, Porta 3
        // selects index 2, and a value out of range leaves the combo unset.
        cbBalancaPorta->setCurrentIndex(scale.Porta - 1 < cbBalancaPorta->count() ? scale.Porta - 1 : -1);
        cbBalancaModelo->setCurrentIndex(scale.Modelo >= 0 && scale.Modelo < cbBalancaModelo->count() ? scale.Modelo : -1);
        cbBalancaDecimais->setCurrentIndex(scale.Decimais >= 0 && scale.Decimais < cbBalancaDecimais->count() ? scale.Decimais
                                                                                                            : -1);
        // The rate is matched by its text; an unknown rate falls back to 9600.
        const int rate = cbBalancaTaxa->findText(QString::number(scale.BaudRate));
        cbBalancaTaxa->setCurrentIndex(rate >= 0 ? rate : cbBalancaTaxa->findText(QStringLiteral("9600")));
    } else {
        cbBalancaTaxa->setCurrentIndex(cbBalancaTaxa->findText(QStringLiteral("9600")));
    }
    scaleStates();

    // The unit's production areas and the price lists, offered on every row.
    QList<QPair<int, QString>> areas{{0, QStringLiteral("(Padrão)")}};
    // Every row offers "(Padrão)" with value 0 first, then the unit's areas in order of their
    // number.
    TDataSet ds(DefaultConnection());
    ds.setSQL(QStringLiteral("SELECT Ambiente, Descrição FROM Unidades_Ambientes WHERE Unidade = :p1 ORDER BY Ambiente"));
    ds.setParamValues({Unidade});
    ds.open();
    for (ds.first(); !ds.eof(); ds.next())
        areas << qMakePair(DbToInt(ds.value(0)), DbToText(ds.value(1)));
    const TPrecosDeVenda precos = ParsePrecosDeVenda(ConfigPrecosDeVenda());

    const QList<TStationKind> kinds = ReadStationKinds(Computador, Unidade);
    // Rows and kinds are paired by position; rows beyond the kinds read keep the template values
    // given in the constructor.
    for (int i = 0; i < rows.size() && i < kinds.size(); ++i) {
        KindRow &r = rows[i];
        r.kind = kinds[i];
        r.cbAmbiente->clear();
        for (const auto &[code, name] : areas)
            r.cbAmbiente->addItem(name, code);
        r.cbPreco->clear();
        r.cbPreco->addItem(QStringLiteral("(Padrão)"), 0);
        // Price lists are numbered from 1 up to the smaller of Quantidade and the number of names;
        // for example, Quantidade 3 with two names offers 0, 1 and 2.
        for (int p = 1; p <= precos.Quantidade && p <= precos.Nomes.size(); ++p)
            r.cbPreco->addItem(precos.Nomes[p - 1], p);
        r.chAtivo->setCheckState(r.kind.Ativo == TStationKindState::Checked     ? Qt::Checked
                                 : r.kind.Ativo == TStationKindState::Unchecked ? Qt::Unchecked
                                                                                : Qt::PartiallyChecked);
        // An area or price that is not in the lists falls back to "(Padrão)".
        const int area = r.cbAmbiente->findData(r.kind.Ambiente);
        r.cbAmbiente->setCurrentIndex(area >= 0 ? area : 0);
        const int price = r.cbPreco->findData(r.kind.Preco);
        r.cbPreco->setCurrentIndex(price >= 0 ? price : 0);
        // A kind that is off globally shows its values but cannot be changed on this station.
        for (QWidget *w : {static_cast<QWidget *>(r.chAtivo), static_cast<QWidget *>(r.cbAmbiente),
                           static_cast<QWidget *>(r.cbPreco)})
            w->setEnabled(r.kind.AtivoGlobal);
    }
}

void T_fmDBComputadores_CA::showEvent(QShowEvent *event)
{
    T_dl::showEvent(event);
    // Loads on the first show only. m_loaded is set before loading, so a failed load is not
    // retried on a later show.
    if (m_loaded)
        return;
    m_loaded = true;
    guarded([this] { load(); });
}

void T_fmDBComputadores_CA::buOKClick()
{
    guarded([this] {
        if (chBalancaAtiva->isChecked()) {
            const QList<QPair<QComboBox *, QString>> boxes{{cbBalancaPorta, QStringLiteral("Porta de comunicação")},
                                                           {cbBalancaModelo, QStringLiteral("Modelo")},
                                                           {cbBalancaTaxa, QStringLiteral("Taxa de transmissão")},
                                                           {cbBalancaDecimais, QStringLiteral("Dígitos decimais de retorno")}};
            for (const auto &[box, name] : boxes)
                if (box->currentIndex() < 0) {
                    // The page at index 1 is the Balança tab; the unset combo is focused before
                    // the error stops the save.
                    pcPaginas->setCurrentIndex(1);
                    box->setFocus();
                    throw EBrenvo(QStringLiteral("Por favor, preencha o campo \"%1\".").arg(name));
                }
        }
        TStationScale scale;
        scale.Ativa = chBalancaAtiva->isChecked();
        // With the scale off, unset combos are stored as they are: Modelo and Decimais as -1 and
        // Porta as 0. A non-numeric rate text becomes 9600.
        scale.Modelo = cbBalancaModelo->currentIndex();
        scale.Porta = cbBalancaPorta->currentIndex() + 1;
        bool ok = false;
        scale.BaudRate = cbBalancaTaxa->currentText().toInt(&ok);
        if (!ok)
            scale.BaudRate = 9600;
        scale.Decimais = cbBalancaDecimais->currentIndex();
        QList<TStationKind> kinds;
        for (KindRow &r : rows) {
            r.kind.Ativo = r.chAtivo->checkState() == Qt::Checked     ? TStationKindState::Checked
                           : r.chAtivo->checkState() == Qt::Unchecked ? TStationKindState::Unchecked
                                                                      : TStationKindState::Grey;
            // Index 0 is "(Padrão)" and stores 0; the price combo's first entry already holds 0 as
            // its data.
            r.kind.Ambiente = r.cbAmbiente->currentIndex() > 0 ? r.cbAmbiente->currentData().toInt() : 0;
            r.kind.Preco = r.cbPreco->currentData().toInt();
            kinds << r.kind;
        }
        // okLogic runs only when both writes and the cache reset completed without throwing.
        WriteStationScale(Computador, scale);
        WriteStationKinds(Computador, Unidade, kinds);
        InvalidaCache(tiComputadores, true);
        okLogic();
    });
}

// The dialog is built and filled before the check, so a computer below 1 raises an error before
// any run. The result is the dialog's OK flag, whether it came from the hook or from exec.
bool EditarConfiguracoesAdicionais(QWidget *parent, int computador, int unidade)
{
    T_fmDBComputadores_CA dlg(parent);
    dlg.Computador = computador;
    dlg.Unidade = unidade;
    if (computador < 1)
        RaiseUserError(QStringLiteral("computador não informado."));
    if (ExtrasRunner())
        ExtrasRunner()(&dlg);
    else
        dlg.exec();
    return dlg.OkPressed();
}

// Passing an empty function restores the modal exec.
void SetConfiguracoesAdicionaisRunner(std::function<int(T_fmDBComputadores_CA *)> runner)
{
    ExtrasRunner() = std::move(runner);
}

// Passing an empty function restores DefaultBrowse.
void SetComputerBrowser(std::function<QString(QWidget *, const QStringList &)> browser)
{
    Browser() = std::move(browser);
}
