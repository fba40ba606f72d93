#pragma once
// Enrolment and deletion of a person's fingerprints ("Digitais").
//
//   TCadastroDigitais c(reader, personId, personName);
//   c.iniciar();          // false: "Erro na inicialização do leitor biométrico" (logged)
//   ... the reader reports each capture: modeloExtraido (quality), then identificado
//   c.gravarPendente();   // the storing step, a second after a capture (the window's timer)
//
// A finger that matches any stored template (of anyone) is reported as "Digital já
// cadastrada" and not stored; an unknown one is stored as a new Digitais row of the
// person: "Digital cadastrada com sucesso". Deleting needs the right of the security
// administration (TemDireito, administrators included) and removes the templates
// themselves, not only marks the rows.
#include "core/security/fingerprint.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class TCadastroDigitais : public QObject {
    Q_OBJECT
public:
    TCadastroDigitais(TLeitorDigital *reader, const QString &personId, const QString &personName, QObject *parent = nullptr);

    bool iniciar();
    void finalizar();
    const QString &mensagem() const { return m_message; }
    bool temPendente() const { return m_pending; }
    // Stores the capture marked for storing (the storing timer's step).
    void gravarPendente();
    // The stored fingerprints of the person (not removed).
    int quantidade() const;

    // Whether the current user may delete fingerprints.
    static bool podeExcluir();
    // Removes the person's fingerprints, or everyone's; returns how many.
    int excluirDoUsuario();
    int excluirTodas();

    // The questions the window asks first.
    QString perguntaExcluirDoUsuario() const;
    static QString perguntaExcluirTodas();

signals:
    void mensagemAlterada(const QString &text);
    // A capture was handled and the storing step is due.
    void gravacaoAgendada();

private:
    void onModelo(int result, const QByteArray &modelo);
    void onIdentificado(int result, const QString &key);
    void setMensagem(const QString &text);
    int excluir(bool everyone);
    void recarregar();

    QPointer<TLeitorDigital> m_reader;
    QString m_personId;
    QString m_personName;
    QByteArray m_modelo;
    bool m_pending = false;
    QString m_message;
};
