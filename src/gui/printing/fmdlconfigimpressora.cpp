/*
 * Builds and runs the printer configuration dialog. It has two tabs of combos and three-state
 * check boxes, placed in the base form's field panel, plus a "Teste >>" button. loadConfig spreads
 * a parsed TPrinterConfig over the controls, and config() reads them back from each item's data;
 * params() turns that into the string that OK stores in Configuracao and that the test prints
 * with. Configuracao and NetworkConfig are set after construction, so the real load waits for the
 * first showEvent. ConfigurarImpressora runs the dialog through an optional runner, so tests can
 * drive it instead of exec().
 */
#include "gui/printing/fmdlconfigimpressora.h"

#include "core/printing/printertest.h"
#include "core/printing/routing.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

std::function<int(T_fmDLConfigImpressora *)> &Runner()
{
    // A function-local static, empty until SetConfigImpressoraRunner installs a runner. While it
    // is empty, ConfigurarImpressora uses exec().
    static std::function<int(T_fmDLConfigImpressora *)> runner;
    return runner;
}

// Adds one item for each value from low to high, with the value as item data. Value 0 shows
// zeroText when one is given, and every other value gets the suffix. For cbColunas (0..255) that
// gives "(Padrão)", "1x", … "255x"; for cbCopias (-1..255, no zeroText) it gives "-1", "0", "1",
// ….
QComboBox *NumberBox(QWidget *parent, const char *name, int low, int high, const QString &zeroText = QString(),
                     const QString &suffix = QString())
{
    auto *cb = new QComboBox(parent);
    cb->setObjectName(QString::fromLatin1(name));
    for (int i = low; i <= high; ++i)
        cb->addItem(i == 0 && !zeroText.isEmpty() ? zeroText : QString::number(i) + suffix, i);
    return cb;
}

void SelectData(QComboBox *cb, const QVariant &v)
{
    const int i = cb->findData(v);
    // A value missing from the list selects row 0. For cbWait (0..30), a value of 45 shows
    // "(Default)".
    cb->setCurrentIndex(i >= 0 ? i : 0);
}

Qt::CheckState ToCheck(TCheckState s)
{
    // Only Checked and Unchecked map directly; any other state, Grey included, becomes partially
    // checked.
    return s == TCheckState::Checked ? Qt::Checked : s == TCheckState::Unchecked ? Qt::Unchecked : Qt::PartiallyChecked;
}

TCheckState FromCheck(const QCheckBox *ch)
{
    switch (ch->checkState()) {
    case Qt::Checked: return TCheckState::Checked;
    case Qt::Unchecked: return TCheckState::Unchecked;
    // A partially checked box, the third state, is read back as Grey.
    default: return TCheckState::Grey;
    }
}

QCheckBox *TriBox(QWidget *parent, const char *name, const QString &caption)
{
    auto *ch = new QCheckBox(caption, parent);
    ch->setObjectName(QString::fromLatin1(name));
    ch->setTristate(true);
    // Boxes start partially checked (Grey) until loadConfig sets them.
    ch->setCheckState(Qt::PartiallyChecked);
    return ch;
}

// A combo box that refreshes its list just before it drops down.
class TDeviceCombo : public QComboBox {
public:
    using QComboBox::QComboBox;
    std::function<void()> beforePopup;
    void showPopup() override
    {
        // The refresh runs before every drop-down, so the list reflects the devices present at
        // that moment.
        if (beforePopup)
            beforePopup();
        QComboBox::showPopup();
    }
};

} // namespace

T_fmDLConfigImpressora::T_fmDLConfigImpressora(QWidget *parent) : T_dl(parent)
{
    setObjectName(QStringLiteral("T_fmDLConfigImpressora"));
    setWindowTitle(QStringLiteral("Configurações de impressora"));
    // The controls go into pnCampos and the test button into pnBotoes, both taken from the base
    // form.
    auto *lay = new QVBoxLayout(pnCampos);
    lay->setContentsMargins(8, 8, 8, 8);
    pcPaginas = new QTabWidget(pnCampos);
    pcPaginas->setObjectName(QStringLiteral("pcPaginas"));
    lay->addWidget(pcPaginas);

    auto *geral = new QWidget(pcPaginas);
    auto *fg = new QFormLayout(geral);
    auto *porta = new TDeviceCombo(geral);
    porta->beforePopup = [this] { refreshDevices(); };
    cbPorta = porta;
    cbPorta->setObjectName(QStringLiteral("cbPorta"));
    // Editable, so a device that is not in the list can be typed in.
    cbPorta->setEditable(true);
    cbPorta->setMinimumWidth(260);
    cbDriver = new QComboBox(geral);
    cbDriver->setObjectName(QStringLiteral("cbDriver"));
    // "(Default)" carries an empty string, so config() yields an empty Driver for it.
    cbDriver->addItem(QStringLiteral("(Default)"), QString());
    for (const QString &d : PrinterDriverNames())
        cbDriver->addItem(d, d);
    cbLinhas = NumberBox(geral, "cbLinhas", 0, 255);
    cbColunas = NumberBox(geral, "cbColunas", 0, 255, QStringLiteral("(Padrão)"), QStringLiteral("x"));
    cbCopias = NumberBox(geral, "cbCopias", -1, 255);
    cbEjetar = NumberBox(geral, "cbEjetar", 0, 255);
    auto withUnit = [geral](QComboBox *cb) {
        auto *w = new QWidget(geral);
        auto *h = new QHBoxLayout(w);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(cb);
        h->addWidget(new QLabel(QStringLiteral("linhas"), w));
        h->addStretch();
        return w;
    };
    fg->addRow(QStringLiteral("&Dispositivo:"), cbPorta);
    fg->addRow(QStringLiteral("Dri&ver:"), cbDriver);
    // Fields marked * take 0 as their default, as the note below them says.
    fg->addRow(QStringLiteral("&Tamanho da página*:"), withUnit(cbLinhas));
    fg->addRow(QStringLiteral("&Colunas*:"), cbColunas);
    fg->addRow(QStringLiteral("&Cópias*:"), cbCopias);
    fg->addRow(QStringLiteral("&Ejetar*:"), withUnit(cbEjetar));
    fg->addRow(QString(), new QLabel(QStringLiteral("*0 = padrão"), geral));
    pcPaginas->addTab(geral, QStringLiteral("Configurações"));

    auto *avancado = new QWidget(pcPaginas);
    auto *fa = new QFormLayout(avancado);
    cbCodePage = new QComboBox(avancado);
    cbCodePage->setObjectName(QStringLiteral("cbCodePage"));
    // -1 stands for "(Default)" here; loadConfig maps any negative code page to it.
    cbCodePage->addItem(QStringLiteral("(Default)"), -1);
    cbCodePage->addItem(QStringLiteral("0 (não acentuado)"), 0);
    cbCodePage->addItem(QStringLiteral("850 (ANSI)"), 850);
    chCondensar = TriBox(avancado, "chCondensar", QStringLiteral("C&ondensar"));
    chExpandir = TriBox(avancado, "chExpandir", QStringLiteral("E&xpandir"));
    chCodigoDeBarras = TriBox(avancado, "chCodigoDeBarras", QStringLiteral("Código de Barras"));
    chGuilhotina = TriBox(avancado, "chGuilhotina", QStringLiteral("Cortar papel"));
    cbBuffer = new QComboBox(avancado);
    cbBuffer->setObjectName(QStringLiteral("cbBuffer"));
    cbBuffer->addItem(QStringLiteral("(Default)"), 0);
    for (int b : PrinterConfigBufferChoices())
        cbBuffer->addItem(QString::number(b), b);
    cbWait = NumberBox(avancado, "cbWait", 0, 30, QStringLiteral("(Default)"));
    fa->addRow(QStringLiteral("Code &page:"), cbCodePage);
    fa->addRow(QString(), chCondensar);
    fa->addRow(QString(), chExpandir);
    fa->addRow(QString(), chCodigoDeBarras);
    fa->addRow(QString(), chGuilhotina);
    fa->addRow(QStringLiteral("&Buffer:"), cbBuffer);
    fa->addRow(QStringLiteral("&Wait:"), cbWait);
    pcPaginas->addTab(avancado, QStringLiteral("Avançado"));

    buTeste = new QPushButton(QStringLiteral("Teste >>"), pnBotoes);
    buTeste->setObjectName(QStringLiteral("buTeste"));
    // The button goes first in the button row when that row uses a box layout.
    if (auto *bl = qobject_cast<QBoxLayout *>(pnBotoes->layout()))
        bl->insertWidget(0, buTeste);
    // Runs through guarded, as buOKClick does, so errors raised while building the string or
    // testing go through the same path.
    connect(buTeste, &QPushButton::clicked, this, [this] { guarded([this] { buTesteClick(); }); });
    // Filling from an empty string gives the controls values before the real configuration is
    // loaded in showEvent.
    refreshDevices();
    loadConfig(QString());
}

void T_fmDLConfigImpressora::refreshDevices()
{
    // clear() would drop a typed device, so the text is saved and put back. setCurrentText on an
    // editable combo shows it even when it is not among the new items.
    const QString keep = cbPorta->currentText();
    cbPorta->clear();
    cbPorta->addItems(PrinterConfigDeviceChoices(NetworkConfig));
    cbPorta->setCurrentText(keep);
}

void T_fmDLConfigImpressora::loadConfig(const QString &params)
{
    const TPrinterConfig c = ReadPrinterConfig(params);
    cbPorta->setCurrentText(c.Porta);
    SelectData(cbDriver, c.Driver);
    SelectData(cbLinhas, c.Linhas);
    SelectData(cbColunas, c.Colunas);
    SelectData(cbCopias, c.Copias);
    // The list runs -1..255, so an unlisted value such as 300 falls to row 0 (-1). The check sees
    // -1 ≠ 300 and picks 0 instead, while a stored -1 matches and stays.
    if (cbCopias->currentData().toInt() != c.Copias)
        SelectData(cbCopias, 0);
    SelectData(cbEjetar, c.Ejetar);
    // Negative code pages collapse to -1. A value not listed also ends on row 0, "(Default)".
    SelectData(cbCodePage, c.CodePage < 0 ? -1 : c.CodePage);
    chCondensar->setCheckState(ToCheck(c.Condensar));
    chExpandir->setCheckState(ToCheck(c.Expandir));
    chCodigoDeBarras->setCheckState(ToCheck(c.CodigoDeBarras));
    chGuilhotina->setCheckState(ToCheck(c.Guilhotina));
    SelectData(cbBuffer, c.Buffer);
    SelectData(cbWait, c.Wait);
}

TPrinterConfig T_fmDLConfigImpressora::config() const
{
    TPrinterConfig c;
    // Only the device is trimmed text; every other field is the data of the selected item, not its
    // caption.
    c.Porta = cbPorta->currentText().trimmed();
    c.Driver = cbDriver->currentData().toString();
    c.Linhas = cbLinhas->currentData().toInt();
    c.Colunas = cbColunas->currentData().toInt();
    c.Copias = cbCopias->currentData().toInt();
    c.Ejetar = cbEjetar->currentData().toInt();
    c.CodePage = cbCodePage->currentData().toInt();
    c.Condensar = FromCheck(chCondensar);
    c.Expandir = FromCheck(chExpandir);
    c.CodigoDeBarras = FromCheck(chCodigoDeBarras);
    c.Guilhotina = FromCheck(chGuilhotina);
    c.Buffer = cbBuffer->currentData().toInt();
    c.Wait = cbWait->currentData().toInt();
    return c;
}

QString T_fmDLConfigImpressora::params() const
{
    return BuildPrinterParams(config());
}

void T_fmDLConfigImpressora::showEvent(QShowEvent *event)
{
    T_dl::showEvent(event);
    // Done once, on the first show, after the caller has set NetworkConfig and Configuracao. The
    // device list is refreshed first, so the network setting applies to it.
    if (!m_loaded) {
        m_loaded = true;
        refreshDevices();
        loadConfig(Configuracao);
    }
}

void T_fmDLConfigImpressora::buOKClick()
{
    guarded([this] {
        const QString s = params();   // a bad string is refused here and the dialog stays
        // Configuracao changes only after params() has succeeded, so a refused string leaves the
        // old value in place.
        Configuracao = s;
        okLogic();
    });
}

void T_fmDLConfigImpressora::buTesteClick()
{
    // The string is checked first, so a test never runs on something OK would refuse.
    TestaImpressora(params());
}

void SetConfigImpressoraRunner(std::function<int(T_fmDLConfigImpressora *)> runner)
{
    // Applies to every dialog opened afterwards; an empty function brings back exec().
    Runner() = std::move(runner);
}

QString ConfigurarImpressora(QWidget *parent, const QString &current, bool network)
{
    // The dialog lives on the stack, so the runner's pointer is valid only during that call.
    T_fmDLConfigImpressora dlg(parent);
    dlg.Configuracao = current;
    dlg.NetworkConfig = network;
    if (Runner())
        Runner()(&dlg);
    else
        dlg.exec();
    // Anything but OK, including a runner that never presses it, returns an empty string.
    return dlg.OkPressed() ? dlg.Configuracao : QString();
}
