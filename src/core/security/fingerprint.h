#pragma once
// The fingerprint reader, an optional device.
//
// TLeitorDigital is the interface the login dialog (and the enrolment form) talk to.
// A reader implementation captures a finger, extracts its template and identifies it
// among the stored templates it was given (CarregarDigitais: the non-removed rows of
// vwDigitais), then emits identificado(result, key): result 1 and the matched
// DigitalID, 0 and an empty key for no match, a negative code for a failure.
// The login turns the key into a person (PessoaDaDigital) and logs that person in by
// identity; no password is ever read back for it.
//
// Enrolment (fingerprintenrolment.h) also listens to modeloExtraido, which comes before
// identificado for every capture.
//
// Without a reader the default implementation answers inicializar() with -112 ("The
// Context does not exist."), which is logged, and the program works by name and
// password alone. A real reader is plugged in with SetLeitorDigitalFactory.
//
// The reader's log (Log) keeps its events and errors in memory in the texts of the
// reader component: "Sensor: ID. Event: Finger Placed." ... and the error table
// ("Invalid Template. (Error:-997)").
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

struct TDigitalArmazenada {
    QString id;          // DigitalID as text
    QByteArray modelo;   // Datilograma
};

class TLeitorDigital : public QObject {
    Q_OBJECT
public:
    explicit TLeitorDigital(QObject *parent = nullptr) : QObject(parent) {}
    ~TLeitorDigital() override = default;

    // Starts the reader; the reader's code, negative for a failure (logged).
    virtual int inicializar() = 0;
    virtual void finalizar() {}

    // When false, captured fingers are ignored.
    bool enabled() const { return m_enabled; }
    void setEnabled(bool on) { m_enabled = on; }

    // The templates to identify against.
    void setDigitais(const QList<TDigitalArmazenada> &list) { m_digitais = list; }
    const QList<TDigitalArmazenada> &digitais() const { return m_digitais; }

    // The in-memory log.
    const QStringList &log() const { return m_log; }
    void writeLog(const QString &message) { m_log << message; }
    void writeEvent(const QString &sensor, int event) { writeLog(TextoDoEvento(sensor, event)); }
    void writeError(int code) { writeLog(TextoDoErro(code)); }

    static QString TextoDoEvento(const QString &sensor, int event);
    static QString TextoDoErro(int code);

signals:
    // A finger was captured and processed.
    void imagem();
    // The template of the captured finger was extracted: result 0, 1 or 2 is its quality
    // (poor, medium, high), a negative result a failure (the template is then empty).
    // The identification follows (identificado).
    void modeloExtraido(int result, const QByteArray &modelo);
    // The result of an identification and the matched key (DigitalID).
    void identificado(int result, const QString &key);

private:
    bool m_enabled = false;
    QList<TDigitalArmazenada> m_digitais;
    QStringList m_log;
};

// The stand-in when no reader is installed.
class TSemLeitorDigital : public TLeitorDigital {
    Q_OBJECT
public:
    using TLeitorDigital::TLeitorDigital;
    int inicializar() override { return -112; }
};

// The reader of this process: the installed factory's, else TSemLeitorDigital.
std::unique_ptr<TLeitorDigital> CriarLeitorDigital(QObject *parent = nullptr);
void SetLeitorDigitalFactory(std::function<std::unique_ptr<TLeitorDigital>(QObject *)> factory);

// "SELECT DigitalID, Datilograma FROM vwDigitais WHERE ((Status & 1) = 0)".
QList<TDigitalArmazenada> CarregarDigitais();
