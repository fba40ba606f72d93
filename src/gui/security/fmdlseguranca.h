#pragma once
// The security administration ("Segurança"): users, groups, their memberships, each
// group's rights and the users' fingerprints, over SecurityEditor
// (core/security/securityeditor.h). Every change stays in memory until "&Aplicar" (or OK)
// writes them all in one short transaction; closing otherwise drops them.
//
//   T_fmDLSeguranca               the dialog: pages "Grupos" and "Usuários"
//   T_fmDLSegurancaRegras         one group ("&Identificação:", "&Descrição:")
//   T_fmDLSegurancaUsuarios       one user (code, name, password and confirmation,
//                                 maximum connections); the password boxes start empty
//   T_fmDLSegurancaRegrasOpcoes   "Responsabilidades": the rights tree of one group
//
// The dialog checks the right "meArqSegPermissoes" itself when it is created: without
// it, the refusal is shown and the dialog does not open (property "tag" -1).
#include "core/security/rightstree.h"
#include "gui/forms/dl.h"
#include "gui/forms/ds.h"

#include <QListWidget>
#include <functional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class SecurityEditor;

// The menu bar's items as the rights tree reads them (object names, captions, "tag").
QList<RightsMenuItem> RightsMenuFromActions(const QList<QAction *> &actions);

// A list of the dialog that takes drops from its partner list only.
class TListaSeguranca : public QListWidget {
    Q_OBJECT
public:
    explicit TListaSeguranca(QWidget *parent = nullptr);
    TListaSeguranca *partner = nullptr;

signals:
    // Items of the partner were dropped here.
    void droppedFromPartner();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

class T_fmDLSeguranca : public T_dl {
    Q_OBJECT
public:
    // menu: the main menu's items, for the rights tree.
    explicit T_fmDLSeguranca(QWidget *parent = nullptr, const QList<QAction *> &menu = {});
    ~T_fmDLSeguranca() override;

    // The open dialog of the process, or nullptr.
    static T_fmDLSeguranca *Instancia();

    SecurityEditor *editor() const { return m_editor; }

    QTabWidget *pcPaginas = nullptr;
    QWidget *tsGrupos = nullptr, *tsUsuarios = nullptr;
    QComboBox *cbGrupos = nullptr, *cbUsuarios = nullptr;
    QPushButton *buGruNovo = nullptr, *buGruEditar = nullptr, *buGruExcluir = nullptr;
    QPushButton *buUsuNovo = nullptr, *buUsuEditar = nullptr, *buUsuExcluir = nullptr, *buUsuDigitais = nullptr;
    TListaSeguranca *lbGruDisponiveis = nullptr, *lbGruAssociados = nullptr;
    TListaSeguranca *lbUsuDisponiveis = nullptr, *lbUsuAssociados = nullptr;
    QPushButton *buGruAdicionar = nullptr, *buGruRemover = nullptr, *buUsuAdicionar = nullptr, *buUsuRemover = nullptr;
    QPushButton *buResponsabilidades = nullptr, *buAplicar = nullptr;
    QLabel *lbPendentes = nullptr;

    // The commands of the buttons.
    void novoGrupo();
    void editarGrupo();
    void excluirGrupo();
    void novoUsuario();
    void editarUsuario();
    void excluirUsuario();
    void cadastrarDigitais();
    void responsabilidades();
    void aplicar();
    // Moves the selected items of a list to its partner.
    void mover(TListaSeguranca *from);

    void buOKClick() override;
    void buCancelarClick() override;

protected:
    void reject() override;

private:
    void refresh();
    void fillLists();
    int selectedGroup() const;
    QString selectedUser() const;
    void updateIndicator();
    void run(const std::function<void()> &step);

    SecurityEditor *m_editor = nullptr;
    QList<RightsMenuItem> m_menu;
    bool m_filling = false;
};

class T_fmDLSegurancaRegras : public T_ds {
    Q_OBJECT
public:
    T_fmDLSegurancaRegras(SecurityEditor *editor, QWidget *parent = nullptr);
    QLineEdit *edCodigo = nullptr, *edDescricao = nullptr;
    void buOKClick() override;

private:
    SecurityEditor *m_editor;
};

class T_fmDLSegurancaUsuarios : public T_ds {
    Q_OBJECT
public:
    T_fmDLSegurancaUsuarios(SecurityEditor *editor, QWidget *parent = nullptr);
    QLineEdit *edCodigo = nullptr, *edNome = nullptr, *edSenha = nullptr, *edConfirmar = nullptr, *edConexoes = nullptr;
    void buOKClick() override;

private:
    SecurityEditor *m_editor;
};

class T_fmDLSegurancaRegrasOpcoes : public T_dl {
    Q_OBJECT
public:
    T_fmDLSegurancaRegrasOpcoes(SecurityEditor *editor, int group, const QList<RightsMenuItem> &menu, QWidget *parent = nullptr);
    QTreeWidget *tvOpcoes = nullptr;
    QPushButton *buExportar = nullptr;
    // Writes the tree to a temporary text file and opens it; returns the file's path.
    QString exportar();
    // How an exported file is opened (tests replace it).
    static void SetExportOpener(std::function<void(const QString &)> opener);
    // The item of a caption (the first, depth first), for tests.
    QTreeWidgetItem *item(const QString &caption) const;
    void buOKClick() override;

private:
    void addItems(QTreeWidgetItem *parent, RightsNode &node);
    void onChanged(QTreeWidgetItem *item);
    void storeChecks(QTreeWidgetItem *item);
    SecurityEditor *m_editor;
    int m_group;
    RightsNode m_tree;
    bool m_updating = false;
};
