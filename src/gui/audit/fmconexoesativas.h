#pragma once
// "Conexões Ativas": the runs of the program that are live right now (ConexoesAtivas,
// core/security/connections.h), one row each with its number, user, computer, start and
// program. The last column reads "Conexão corrente" on this run's row, which is selected
// when the window opens, and "Enviar mensagem..." on the others: a click there (or a
// double click anywhere on another run's row) opens a new message to that row's user.
// "Atualizar" reads the list again; the window only lists and messages, it never ends a
// connection.
#include "core/security/connections.h"
#include "gui/forms/fm.h"

#include <functional>

class QEventLoop;
class QPushButton;
class QTableWidget;

class T_fmConexoesAtivas : public T_fm {
    Q_OBJECT
public:
    explicit T_fmConexoesAtivas(QWidget *parent = nullptr);

    enum Column { colConexao, colUsuario, colComputador, colInicio, colAplicativo, colLink, colCount };

    QTableWidget *grConexoes = nullptr;
    QPushButton *buAtualizar = nullptr;
    QPushButton *buFechar = nullptr;

    const QList<TActiveConnection> &conexoes() const { return m_rows; }
    // Shows the window modally and returns when it closes (the frame's MostraModal).
    int exec();
    // Reads the live connections again, keeping the selected one when it is still there.
    void Atualizar();
    // Opens a message to the user of row `row` (nothing on this run's own row).
    void EnviarMensagem(int row);

    // What a message to a user does (tests); by default the compose form of the message
    // box opens, modal, with that user as recipient.
    std::function<void(const QString &userName)> compose;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void fill();
    QList<TActiveConnection> m_rows;
    bool m_located = false;
    QEventLoop *m_loop = nullptr;
};
