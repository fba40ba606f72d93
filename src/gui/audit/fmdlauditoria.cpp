#include "gui/audit/fmdlauditoria.h"

#include "core/db/connection.h"
#include "gui/audit/auditcontrols.h"
#include "gui/audit/fmdlauditoria_rl.h"
#include "gui/forms/formbehaviour.h"
#include "gui/forms/preferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTimeEdit>

namespace {

// Preference key for the names of unchecked procedures. They are saved joined with commas and read
// back with split, which skips empty parts.
const char *const kUnchecked = "ProcedimentosDesmarcados";

} // namespace

T_fmDLAuditoria::T_fmDLAuditoria(QWidget *parent) : T_dl(parent)
{
    setObjectName(QStringLiteral("T_fmDLAuditoria"));
    setWindowTitle(QStringLiteral("Auditoria"));
    // With CloseAfterOK false, the dialog stays open after OK, so several reports can be run one
    // after another.
    CloseAfterOK = false;

    auto *grid = new QGridLayout(pnCampos);
    // The period editors' widgets are also exposed through the public members below.
    m_period = TPeriodEditors::build(pnCampos, grid, QStringLiteral("&De:"), QStringLiteral("ckDe"), QStringLiteral("até:"));
    ckDe = m_period.check;
    dtDe = m_period.dtDe;
    tmDe = m_period.tmDe;
    lbAte = m_period.lbAte;
    dtAte = m_period.dtAte;
    tmAte = m_period.tmAte;

    // Each label goes in grid column 0 and its combo spans columns 1 and 2. The label's buddy
    // makes its & mnemonic focus the combo.
    auto addCombo = [&](const QString &name, const QString &caption, int row) {
        auto *combo = new QComboBox(pnCampos);
        combo->setObjectName(name);
        auto *label = new QLabel(caption, pnCampos);
        label->setBuddy(combo);
        grid->addWidget(label, row, 0);
        grid->addWidget(combo, row, 1, 1, 2);
        return combo;
    };
    cbUnidade = addCombo(QStringLiteral("cbUnidade"), QStringLiteral("&Unidade:"), 2);
    cbUsuario = addCombo(QStringLiteral("cbUsuario"), QStringLiteral("U&suário:"), 3);
    cbComputador = addCombo(QStringLiteral("cbComputador"), QStringLiteral("&Computador:"), 4);
    cbTabela = addCombo(QStringLiteral("cbTabela"), QStringLiteral("&Tabela:"), 5);

    auto *lbProc = new QLabel(QStringLiteral("&Procedimentos:"), pnCampos);
    clProcedimentos = new QListWidget(pnCampos);
    clProcedimentos->setObjectName(QStringLiteral("clProcedimentos"));
    clProcedimentos->setMinimumHeight(110);
    lbProc->setBuddy(clProcedimentos);
    grid->addWidget(lbProc, 6, 0, Qt::AlignTop);
    grid->addWidget(clProcedimentos, 6, 1, 1, 2);

    auto *lbTexto = new QLabel(QStringLiteral("Contendo o te&xto:"), pnCampos);
    edTexto = new QLineEdit(pnCampos);
    edTexto->setObjectName(QStringLiteral("edTexto"));
    lbTexto->setBuddy(edTexto);
    grid->addWidget(lbTexto, 7, 0);
    grid->addWidget(edTexto, 7, 1, 1, 2);
    grid->setColumnStretch(1, 1);

    connect(ckDe, &QCheckBox::toggled, this, [this] { syncPickers(); });
    // This is connected before Carregar runs, which is why Carregar sets m_syncing while it builds
    // and checks the list.
    connect(clProcedimentos, &QListWidget::itemChanged, this, &T_fmDLAuditoria::procedureChanged);
    Carregar();
}

QSettings *T_fmDLAuditoria::prefs() const { return behaviour()->preferences(); }

void T_fmDLAuditoria::Carregar()
{
    // The defaults come first and the saved values then override them. Only the four pickers are
    // stored, so the period checkbox is never read from the preferences.
    m_period.setDefaults();
    QSettings *s = prefs();
    const QString section = behaviour()->section();
    // Without a preferences object, the defaults stay in place and no procedure is treated as
    // unchecked.
    if (s)
        ReadControls(s, section, {dtDe, tmDe, dtAte, tmAte});

    FillList(cbUnidade, QStringLiteral("(Todas)"), AuditUnits());
    FillList(cbUsuario, QStringLiteral("(Todos)"), AuditUsers());
    FillList(cbComputador, QStringLiteral("(Todos)"), AuditComputers());
    FillList(cbTabela, QStringLiteral("(Todas)"), AuditPlaces());

    const QStringList unchecked =
        s ? ReadConfigText(s, section, QString::fromLatin1(kUnchecked)).split(QLatin1Char(','), Qt::SkipEmptyParts)
          : QStringList();
    // Each setCheckState emits itemChanged, so m_syncing keeps procedureChanged from acting while
    // the list is rebuilt.
    m_syncing = true;
    clProcedimentos->clear();
    auto *all = new QListWidgetItem(todos(), clProcedimentos);
    all->setFlags(all->flags() | Qt::ItemIsUserCheckable);
    bool every = true;
    for (const QString &p : AuditProcedures()) {
        // An empty name is skipped; it could not survive the comma list anyway, since reading
        // skips empty parts.
        if (p.isEmpty())
            continue;
        auto *item = new QListWidgetItem(p, clProcedimentos);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        const bool on = !unchecked.contains(p);
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        every = every && on;
    }
    all->setCheckState(every ? Qt::Checked : Qt::Unchecked);
    m_syncing = false;
    syncPickers();
}

void T_fmDLAuditoria::syncPickers()
{
    m_period.sync();
}

void T_fmDLAuditoria::procedureChanged(QListWidgetItem *item)
{
    // Ignores null items and the changes made by this method or by Carregar.
    if (m_syncing || !item)
        return;
    m_syncing = true;
    QListWidgetItem *all = clProcedimentos->item(0);
    if (item == all) {
        for (int i = 1; i < clProcedimentos->count(); ++i)
            clProcedimentos->item(i)->setCheckState(all->checkState());
    } else {
        bool every = true;
        for (int i = 1; i < clProcedimentos->count(); ++i)
            every = every && clProcedimentos->item(i)->checkState() == Qt::Checked;
        all->setCheckState(every ? Qt::Checked : Qt::Unchecked);
    }
    m_syncing = false;
}

TAuditFilter T_fmDLAuditoria::filter() const
{
    TAuditFilter f;
    // period says whether from and to apply; both values are filled in even when it is false.
    f.period = ckDe->isChecked();
    f.from = QDateTime(dtDe->date(), tmDe->time());
    f.to = QDateTime(dtAte->date(), tmAte->time());
    f.unit = ChosenText(cbUnidade);
    f.user = ChosenText(cbUsuario);
    f.computer = ChosenText(cbComputador);
    f.table = ChosenText(cbTabela);
    // "(Todos)" checked, or nothing checked at all: every procedure.
    if (clProcedimentos->count() > 0 && clProcedimentos->item(0)->checkState() != Qt::Checked)
        for (int i = 1; i < clProcedimentos->count(); ++i)
            if (clProcedimentos->item(i)->checkState() == Qt::Checked)
                f.procedures << clProcedimentos->item(i)->text();
    f.text = edTexto->text();
    return f;
}

QString T_fmDLAuditoria::descricao() const
{
    const TAuditFilter f = filter();
    // Each non-empty criterion adds one part, and the parts are joined with "; ", so a filter with
    // no restriction gives an empty string. Example: user X and text abc give Usuário: X;
    // Contendo: "abc".
    QStringList parts;
    if (f.period)
        parts << QStringLiteral("De %1 até %2").arg(f.from.toString(QStringLiteral("dd/MM/yyyy HH:mm")),
                                                   f.to.toString(QStringLiteral("dd/MM/yyyy HH:mm")));
    if (!f.unit.isEmpty())
        parts << QStringLiteral("Unidade: ") + f.unit;
    if (!f.user.isEmpty())
        parts << QStringLiteral("Usuário: ") + f.user;
    if (!f.computer.isEmpty())
        parts << QStringLiteral("Computador: ") + f.computer;
    if (!f.table.isEmpty())
        parts << QStringLiteral("Tabela: ") + f.table;
    if (!f.procedures.isEmpty())
        parts << QStringLiteral("Procedimentos: ") + f.procedures.join(QStringLiteral(", "));
    if (!f.text.isEmpty())
        parts << QStringLiteral("Contendo: \"") + f.text + QLatin1Char('"');
    return parts.join(QStringLiteral("; "));
}

void T_fmDLAuditoria::buOKClick()
{
    // okLogic runs first. The preferences are then saved before the query is built, so the choices
    // are kept even if the report step throws.
    okLogic();
    if (QSettings *s = prefs()) {
        const QString section = behaviour()->section();
        WriteControls(s, section, {dtDe, tmDe, dtAte, tmAte});
        QStringList unchecked;
        // Stores the unchecked names rather than the checked ones, so procedures added later start
        // checked.
        for (int i = 1; i < clProcedimentos->count(); ++i)
            if (clProcedimentos->item(i)->checkState() != Qt::Checked)
                unchecked << clProcedimentos->item(i)->text();
        WriteConfig(s, section, QString::fromLatin1(kUnchecked), unchecked.join(QLatin1Char(',')), true);
        GravarPreferencias(s);
    }
    const TBoundQuery q = BuildAuditQuery(DefaultConnection()->dialect(), filter());
    // When previewer is set, it receives the query and the description in place of the report.
    if (previewer) {
        previewer(q, descricao());
        return;
    }
    // The report is a local object parented to the dialog and lives only for this call.
    T_fmDLAuditoria_RL report(q, descricao(), this);
    report.Preview(this);
    // Closing the report writes its audit row when reports are audited.
    report.close();
}
