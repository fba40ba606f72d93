#pragma once
// "Mensagens": the logged-in user's message box. Two tabs, "Recebidas" and "Enviadas",
// share one list (check box "Lida", the other side's name, "Assunto", "Em", the start
// of "Mensagem") and the memo "&Mensagem completa:" with the focused message's whole
// text. Texts written by users are shown as plain text only.
//
// Ticking a received message marks it read (unticking, unread); the marks that changed
// are written when the list is left (tab change, reload, closing). On "Enviadas" the
// check box shows whether the recipient read the message and cannot be changed. Nova
// (F5) opens the compose form, Excluir (F6) deletes the selected messages from this
// side of the box only; Esc closes. A click on a column header sorts by it (no sort arrow
// before). A base form: the column widths and order and the box's place are kept.
//
// One box per process: Mostra() opens it or brings it forward.
#include "core/messaging/messagebox.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>

class QAction;
class QPlainTextEdit;
class QTabBar;
class QTreeWidget;
class QTreeWidgetItem;

class T_fmDLMensagens : public QDialog {
    Q_OBJECT
public:
    explicit T_fmDLMensagens(QWidget *parent = nullptr);
    ~T_fmDLMensagens() override;

    // Opens the process's box (non-modal), or brings the open one forward.
    static T_fmDLMensagens *Mostra(QWidget *parent = nullptr);
    static T_fmDLMensagens *instance();

    TLadoDaCaixa lado() const;
    void setLado(TLadoDaCaixa lado);
    // Writes the changed read marks and reads the active tab again.
    void recarrega();
    const QList<TMensagem> &mensagens() const { return m_rows; }

public slots:
    void acNovaExecute();
    void acExcluirExecute();

protected:
    void showEvent(QShowEvent *event) override;
    void done(int r) override;

private:
    void carrega();
    void setCaptions(bool recebidas);
    void preenche(qint64 focused, int row);
    void gravaLidas();
    void mostraMensagem();
    void ordena(int column);

    QList<TMensagem> m_rows;
    QHash<qint64, bool> m_stored;   // Lida as read from the table
    bool m_loaded = false;
    bool m_filling = false;
    int m_sortColumn = -1;
    bool m_sortAscending = true;

    QAction *acNova = nullptr;
    QAction *acExcluir = nullptr;
    QTabBar *tbAbas = nullptr;
    QTreeWidget *lvMensagens = nullptr;
    QPlainTextEdit *meMensagem = nullptr;
};

// Makes CheckNewMessages open the box when the user answers Yes.
void InstallMessageBoxOpener(QWidget *parent = nullptr);
