/*
 * Sets up the generic table browser for the "Categorias" table. setTable comes first so tbDados
 * has its fields before they are adjusted. Descrição becomes required and 30 characters wide, and
 * DataDeEdição and Status are hidden. Three line edits on the fields panel are then bound to
 * Código, Descrição and Sigla.
 */
#include "gui/cadastros/fmdbcategorias.h"

#include "gui/forms/datasource.h"

#include <QFormLayout>
#include <QLineEdit>

T_fmDBCategorias::T_fmDBCategorias(QWidget *parent) : T_fmDB(parent)
{
    setObjectName(QStringLiteral("T_fmDBCategorias"));
    setWindowTitle(QStringLiteral("Categorias"));
    setTable(QStringLiteral("Categorias"));
    tbDados->fieldByName(QStringLiteral("Descrição")).required = true;
    tbDados->fieldByName(QStringLiteral("Descrição")).displayWidth = 30;
    for (const char *hidden : {"DataDeEdição", "Status"})
        tbDados->fieldByName(QString::fromUtf8(hidden)).visible = false;
    auto *form = new QFormLayout(tsCamposPanel);
    form->setContentsMargins(12, 12, 12, 12);
    edCodigo = new QLineEdit(tsCamposPanel);
    edCodigo->setObjectName(QStringLiteral("edCodigo"));
    edCodigo->setMaximumWidth(80);
    edDescricao = new QLineEdit(tsCamposPanel);
    edDescricao->setObjectName(QStringLiteral("edDescricao"));
    edSigla = new QLineEdit(tsCamposPanel);
    edSigla->setObjectName(QStringLiteral("edSigla"));
    edSigla->setMaximumWidth(120);
    form->addRow(QStringLiteral("Código"), edCodigo);
    form->addRow(QStringLiteral("Descrição"), edDescricao);
    form->addRow(QStringLiteral("Sigla"), edSigla);
    // Bindings go by column name, so they follow the table set by setTable.
    dsDados->bind(edCodigo, QStringLiteral("Código"));
    dsDados->bind(edDescricao, QStringLiteral("Descrição"));
    dsDados->bind(edSigla, QStringLiteral("Sigla"));
}
