#pragma once
// The printer configuration dialog ("Configurações de impressora"): edits a printer's
// parameter string (device, driver, page and copy settings, switches) on two pages, with
// "Teste >>" printing the test page on the printer the dialog would configure.
#include "gui/forms/dl.h"

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QTabWidget;
struct TPrinterConfig;

class T_fmDLConfigImpressora : public T_dl {
    Q_OBJECT
public:
    explicit T_fmDLConfigImpressora(QWidget *parent = nullptr);

    // The parameter string shown on opening and, after OK, the one the user built.
    QString Configuracao;
    // Installed printers are offered as network names ("\\host\name").
    bool NetworkConfig = false;

    QTabWidget *pcPaginas = nullptr;
    QComboBox *cbPorta = nullptr, *cbDriver = nullptr, *cbLinhas = nullptr, *cbColunas = nullptr,
              *cbCopias = nullptr, *cbEjetar = nullptr, *cbCodePage = nullptr, *cbBuffer = nullptr,
              *cbWait = nullptr;
    QCheckBox *chCondensar = nullptr, *chExpandir = nullptr, *chCodigoDeBarras = nullptr, *chGuilhotina = nullptr;
    QPushButton *buTeste = nullptr;

    // Fills the controls from a parameter string / reads them back.
    void loadConfig(const QString &params);
    TPrinterConfig config() const;
    // The string the controls describe (raises the builder's messages for a bad one).
    QString params() const;

    void buOKClick() override;
    void buTesteClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refreshDevices();
    bool m_loaded = false;
};

// Opens the dialog with `current`; the new parameter string, or empty when cancelled.
QString ConfigurarImpressora(QWidget *parent, const QString &current, bool network);
// Test seam: how the dialog runs (default: exec()).
void SetConfigImpressoraRunner(std::function<int(T_fmDLConfigImpressora *)> runner);
