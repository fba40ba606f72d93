#pragma once
// The runs of the program that are live right now: the registered connections that the
// liveness rule of core/db/registration.h still finds alive, with the user each belongs to.
//
//   for (const TActiveConnection &c : ConexoesAtivas()) ...   // ordered by user name
#include <QDateTime>
#include <QList>
#include <QString>

struct TActiveConnection {
    qint64 id = 0;           // ConexaoID
    QString userId;          // UsuarioID (the user's code)
    QString userName;        // the user's name
    QString host;            // SOComputador
    QDateTime start;         // Inclusao
    QString program;         // SOPrograma
};

// The live connections on the default connection; raises the database's error.
QList<TActiveConnection> ConexoesAtivas();

// "#00,000": at least five digits, thousands separated by ".".
QString ConnectionNumberText(qint64 id);
