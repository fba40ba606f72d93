/*
 * Supplies the reader's log texts, chooses the reader instance and loads the stored templates. A
 * factory set with SetLeitorDigitalFactory is kept in one process-wide function object and asked
 * first by CriarLeitorDigital; TSemLeitorDigital is the fallback. The two static text builders
 * turn event and error codes into the lines that writeEvent and writeError append to the log.
 */
#include "core/security/fingerprint.h"

#include "core/db/connection.h"
#include "core/db/dataset.h"

namespace {
// Empty until SetLeitorDigitalFactory is called; replacing it affects only readers created
// afterwards.
std::function<std::unique_ptr<TLeitorDigital>(QObject *)> g_factory;
}

QString TLeitorDigital::TextoDoEvento(const QString &sensor, int event)
{
    QString what;
    switch (event) {
    case 10: what = QStringLiteral(". Event: Finger Removed."); break;
    case 11: what = QStringLiteral(". Event: Finger Placed."); break;
    case 20: what = QStringLiteral(". Event: Unplugged."); break;
    case 21: what = QStringLiteral(". Event: Plugged."); break;
    case 30: what = QStringLiteral(". Event: Image Captured."); break;
    // An unknown event keeps its number, so 42 gives ". Event:(42)".
    default: what = QStringLiteral(". Event:(%1)").arg(event); break;
    }
    return QStringLiteral("Sensor: ") + sensor + what;
}

QString TLeitorDigital::TextoDoErro(int code)
{
    const char *text = nullptr;
    switch (code) {
    case -999: text = "Unable to connect to DataBase. (Error:"; break;
    case -998: text = "Invalid ID. (Error:"; break;
    case -997: text = "Invalid Template. (Error:"; break;
    case -209: text = "The sensor raise an error. (Error:"; break;
    case -208: text = "The file type is invalid. (Error:"; break;
    case -207: text = "The filename is invalid. (Error:"; break;
    case -206: text = "The File have a unknown extension. (Error:"; break;
    case -205: text = "The sensor is not capturing. (Error:"; break;
    case -204: text = "The idSensor is invalid. (Error:"; break;
    case -203: text = "Error while stop capturing from sensor. (Error:"; break;
    case -202: text = "Error while capturing from sensor. (Error:"; break;
    case -201: text = "Error while connection to sensor. (Error:"; break;
    case -112: text = "The Context does not exist. (Error:"; break;
    case -111: text = "The Context could not be created. (Error:"; break;
    case -110: text = "Image have too low or too high resolution.  (Error:"; break;
    case -109: text = "Image is too larger or too short. (Error:"; break;
    case -108: text = "Template Extraction failed. (Error:"; break;
    case -107: text = "This function cannot be called at this time. (Error:"; break;
    case -8: text = "One or more parameters are out of bound. (Error:"; break;
    case -7: text = "Fail to create a context. Cannot allocate memory. (Error:"; break;
    case -6: text = "Fail to create a GDI object.  (Error:"; break;
    case -5: text = "The parameter have a null value. (Error:"; break;
    case -2: text = "The GrFinger Library is not initialized. (Error:"; break;
    case -1: text = "Fail to Initialize GrFinger. (Error:"; break;
    // Each text ends in "(Error:" so the code and a closing parenthesis complete it; an unlisted
    // code such as -3 yields "Error : (-3)".
    default: text = "Error : ("; break;
    }
    return QString::fromLatin1(text) + QString::number(code) + QLatin1Char(')');
}

std::unique_ptr<TLeitorDigital> CriarLeitorDigital(QObject *parent)
{
    if (g_factory)
        if (auto reader = g_factory(parent))
            return reader;
    return std::make_unique<TSemLeitorDigital>(parent);
}

void SetLeitorDigitalFactory(std::function<std::unique_ptr<TLeitorDigital>(QObject *)> factory)
{
    g_factory = std::move(factory);
}

QList<TDigitalArmazenada> CarregarDigitais()
{
    TDataSet ds(DefaultConnection());
    ds.setSQL(QStringLiteral("SELECT DigitalID, Datilograma\n"
                             "FROM vwDigitais\n"
                             "WHERE ((Status & 1) = 0)"));
    ds.open();
    QList<TDigitalArmazenada> list;
    // Rows with bit 1 of Status set count as removed and are skipped; DigitalID is read as text
    // and the template as raw bytes.
    for (ds.first(); !ds.eof(); ds.next())
        list.append({ds.fieldByName(QStringLiteral("DigitalID")).asString(),
                     ds.fieldByName(QStringLiteral("Datilograma")).value().toByteArray()});
    return list;
}
