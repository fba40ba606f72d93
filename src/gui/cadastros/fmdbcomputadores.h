#pragma once
// The station profile ("Perfil deste computador"): the browser of Computadores with the
// station's name, main printer, unit and sector, and the cash-station block whose fields
// are enabled, required and cleared together; and the extras dialog
// ("Configurações adicionais...") with the scale and the per-kind settings of the station.
#include "core/records/stationextras.h"
#include "gui/forms/fmdb.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class TDBLookupCombo;

class T_fmDBComputadores : public T_fmDB {
    Q_OBJECT
public:
    explicit T_fmDBComputadores(QWidget *parent = nullptr);

    QLineEdit *edCodigo = nullptr, *edDescricao = nullptr, *edComputador = nullptr, *edImpressora = nullptr,
              *edGrupo = nullptr;
    TDBLookupCombo *lcUnidade = nullptr, *lcSetor = nullptr, *lcContaCorrente = nullptr, *lcTurno = nullptr;
    QCheckBox *ckCaixa = nullptr;
    QComboBox *cbTipo = nullptr, *cbControlador = nullptr, *cbModelo = nullptr, *cbPorta = nullptr,
              *cbVelocidade = nullptr;
    QPushButton *buLocalizar = nullptr, *buConfigurarImpressora = nullptr, *buAdicionais = nullptr;

    // True when the database numbers the profiles itself.
    bool sequenced() const { return FSequenced; }
    // Whether the signed-in user may change the station's identity and cash fields.
    bool identityEditable() const { return m_identityEditable; }

    void buLocalizarClick();
    void buConfigurarImpressoraClick();
    void buAdicionaisClick();

    // The names offered by "Localizar na rede...": the stations the messenger sees, the
    // profiles' computer names and this computer's, upper-cased, without repeats, sorted.
    static QStringList NetworkComputerNames(const QStringList &messengerStations);

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The switches the dependent fields follow: a cash station, with a fiscal printer
    // (type 3), driven by the multi-brand driver (250).
    struct Switches {
        bool caixa = false, fiscal = false, ecf = false;
    };
    Switches switches() const;
    void dependentChanged(const QString &field);
    void dependentState(QWidget *control);
    void buttonStates();
    bool FSequenced = false;
    bool m_identityEditable = true;
    bool m_adjusting = false;
    bool m_shown = false;
};

class T_fmDBComputadores_CA : public T_dl {
    Q_OBJECT
public:
    explicit T_fmDBComputadores_CA(QWidget *parent = nullptr);

    int Computador = 0;   // the profile's Código
    int Unidade = 0;      // 0: this computer's unit

    QTabWidget *pcPaginas = nullptr;
    struct KindRow {
        TStationKind kind;
        QCheckBox *chAtivo = nullptr;
        QComboBox *cbAmbiente = nullptr;
        QComboBox *cbPreco = nullptr;
    };
    QList<KindRow> rows;
    QCheckBox *chBalancaAtiva = nullptr;
    QComboBox *cbBalancaPorta = nullptr, *cbBalancaModelo = nullptr, *cbBalancaTaxa = nullptr,
              *cbBalancaDecimais = nullptr;

    // Reads the settings into the controls (raises "computador não informado." without a
    // profile); the show runs it once.
    void load();
    void buOKClick() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void scaleStates();
    bool m_loaded = false;
};

// Opens the extras of one profile modally; the OK flag.
bool EditarConfiguracoesAdicionais(QWidget *parent, int computador, int unidade);
// Test seam: how the extras dialog runs (default: exec()).
void SetConfiguracoesAdicionaisRunner(std::function<int(T_fmDBComputadores_CA *)> runner);
// Test seam: the computer-name browse dialog; returns the chosen name or empty.
void SetComputerBrowser(std::function<QString(QWidget *parent, const QStringList &names)> browser);
