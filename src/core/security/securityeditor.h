#pragma once
// The data of the security administration: groups (Regras), their rights
// (Regras_Direitos), the users (Fornecedores rows with Usuário set) and the memberships
// (Fornecedores_Regras), edited in memory and written together.
//
//   SecurityEditor ed;
//   ed.open();                        // checks the right, reads the four tables, makes
//                                     // sure group 1 and ADMIN's membership exist (in memory)
//   ed.setMember("7", 3, true);       // a membership row is reused: bit 0 of Status
//   ed.apply();                       // one short transaction, then the current user reloaded
//
// Nothing is written before apply(): no transaction stays open while a window waits, and
// discard() (or destroying the editor) leaves the database as it was. A row that another
// administrator changed meanwhile makes apply() fail with a message and write nothing.
//
// Deleting is logical: a user or group gets bit 0 of Status (a user also loses Ativo),
// and its memberships and rights are revoked the same way, so the audit trail keeps its
// names and no later row with the same code inherits anything. Codes of removed rows are
// never given again.
//
// Passwords: the user record keeps only the salted hash (HashPassword); a password is
// never read back. setEditedPassword() with an empty password keeps the stored one.
#include "core/db/recordset.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

// The right that opens the security administration.
inline constexpr const char *kDireitoPermissoes = "meArqSegPermissoes";
// The administrators' group.
inline constexpr int kGrupoAdministradores = 1;

// One right of a group: the option's name and its form permissions (bit i is Direito_i;
// a right that is not a data form has bit 0 only).
struct GroupRight {
    QString right;
    int mask = 1;
    bool operator==(const GroupRight &o) const { return right == o.right && mask == o.mask; }
};

class SecurityEditor : public QObject {
    Q_OBJECT
public:
    explicit SecurityEditor(QObject *parent = nullptr);

    // Raises "você não tem permissão..." when the current user lacks the right.
    void open();
    bool isOpen() const { return regras->active(); }

    TRecordSet *regras = nullptr;          // Regras, ordered by Descrição
    TRecordSet *direitos = nullptr;        // Regras_Direitos
    TRecordSet *usuarios = nullptr;        // Fornecedores WHERE Usuário = 1, ordered by Nome
    TRecordSet *usuariosRegras = nullptr;  // Fornecedores_Regras

    // True when changes wait for apply().
    bool pending() const;
    // Writes every change in one transaction (with an audit row) and reloads the current
    // user. A conflict raises the message and keeps the changes in memory.
    void apply();
    // Drops every change.
    void discard();

    struct Group {
        int code = 0;
        QString name;
    };
    struct User {
        QString code;
        QString name;
    };
    QList<Group> groups() const;   // not removed, by name
    QList<User> users() const;     // not removed, by name
    int groupCode(const QString &name) const;   // -1 when none
    QString userCode(const QString &name) const;

    bool isMember(const QString &user, int group) const;
    // Adds or revokes a membership; returns true when something changed.
    bool setMember(const QString &user, int group, bool member);

    bool locateUser(const QString &code);
    bool locateGroup(int code);
    // Logical deletes with their refusals (yourself, ADMIN, group 1).
    void deleteUser(const QString &code);
    void deleteGroup(int code);

    QString nextUserCode() const;
    int nextGroupCode() const;

    // The checks of the edited user and group records (also run before their posts).
    void checkUserRecord();
    void checkGroupRecord();
    // The user dialog's password boxes: checks them and stores the hash in the edited
    // record; an empty password keeps the stored one (a new user must have one).
    void setEditedPassword(const QString &password, const QString &confirmation);

    // The active rights of a group: name -> form permission mask.
    QHash<QString, int> groupRights(int group) const;
    // Makes the group's rights exactly these (revoking the others, reusing rows);
    // reports progress. Nothing changes for group 1, which holds everything.
    void setGroupRights(int group, const QList<GroupRight> &rights);

signals:
    void changed();

private:
    int rowOf(TRecordSet *rs, const QStringList &fields, const QVariantList &values) const;
    void markRemoved(TRecordSet *rs, int row, bool alsoInactive = false);
    void bootstrap();
    void stamp(TRecordSet *rs);
};

// True when the text is the name of the administrators' group ("ADMINISTRADORES", any case).
bool IsAdministratorsGroupName(const QString &name);
