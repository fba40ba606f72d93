/*
 * Compares the connected database with a schema definition and, on OK, applies that definition.
 * definitionText supplies the text, either from the file named in edFileName or from the built-in
 * definition when the field is empty. showDefinition parses the text to show its layout and its
 * newest stamp. verificar runs the synchronisation in check-only mode and formats what it would
 * execute. buOKClick makes a backup if asked, runs the synchronisation for real and reports the
 * result. Both kinds of run go through Run, which drives the step bar and renames the logged-in
 * user for the duration.
 */
#include "gui/tools/fmdlsyncschema.h"

#include "core/db/appstate.h"
#include "core/db/backup.h"
#include "core/db/connection.h"
#include "core/db/schema/schemasync.h"
#include "core/ui/interaction.h"
#include "core/util/caches.h"
#include "core/util/errors.h"
#include "gui/forms/formbehaviour.h"
#include "gui/forms/preferences.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFontDatabase>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

T_fmDLSyncSchema::T_fmDLSyncSchema(QWidget *parent) : T_dl(parent)
{
    setObjectName(QStringLiteral("T_fmDLSyncSchema"));
    setWindowTitle(QStringLiteral("Sincronizar estruturas"));
    auto *lay = new QVBoxLayout(pnCampos);
    lay->setContentsMargins(12, 12, 12, 8);
    auto *form = new QFormLayout;
    edFileName = new QLineEdit(pnCampos);
    edFileName->setObjectName(QStringLiteral("edFileName"));
    edFileName->setPlaceholderText(QStringLiteral("(a definição deste programa)"));
    SetTypingRuleExempt(edFileName);
    buArquivo = new QPushButton(QStringLiteral("..."), pnCampos);
    buArquivo->setObjectName(QStringLiteral("buArquivo"));
    buArquivo->setMaximumWidth(32);
    auto *file = new QHBoxLayout;
    file->addWidget(edFileName, 1);
    file->addWidget(buArquivo);
    form->addRow(QStringLiteral("Arquivo:"), file);
    dtLayout = new QLabel(pnCampos);
    dtData = new QLabel(pnCampos);
    QFont bold = dtLayout->font();
    bold.setBold(true);
    dtLayout->setFont(bold);
    dtData->setFont(bold);
    form->addRow(QStringLiteral("Estrutura:"), dtLayout);
    form->addRow(QStringLiteral("Data:"), dtData);
    chEfetuarBackup = new QCheckBox(QStringLiteral("Criar um &backup"), pnCampos);
    chEfetuarBackup->setObjectName(QStringLiteral("chEfetuarBackup"));
    chEfetuarBackup->setChecked(true);
    form->addRow(QString(), chEfetuarBackup);
    lay->addLayout(form);
    lbProgresso = new QLabel(pnCampos);
    lbProgresso->setObjectName(QStringLiteral("lbProgresso"));
    pbProgresso2 = new QProgressBar(pnCampos);
    // The step bar. Run clamps each reported step into 0..6; buOKClick sets steps 1 and 2 itself
    // before the synchronisation reports its own.
    pbProgresso2->setRange(0, 6);
    pbProgresso2->setValue(0);
    pbProgresso = new QProgressBar(pnCampos);
    // A range of 0..0 makes a busy indicator. It is visible only while Run is working.
    pbProgresso->setRange(0, 0);
    pbProgresso->setVisible(false);
    lay->addWidget(lbProgresso);
    lay->addWidget(pbProgresso2);
    lay->addWidget(pbProgresso);
    meRelatorio = new QPlainTextEdit(pnCampos);
    meRelatorio->setObjectName(QStringLiteral("meRelatorio"));
    meRelatorio->setReadOnly(true);
    meRelatorio->setLineWrapMode(QPlainTextEdit::NoWrap);
    meRelatorio->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    lay->addWidget(meRelatorio, 1);
    buVerificar = new QPushButton(QStringLiteral("&Verificar"), pnBotoes);
    buVerificar->setObjectName(QStringLiteral("buVerificar"));
    // The button is inserted at the start of the button row only when that row has a box layout.
    if (auto *bl = qobject_cast<QBoxLayout *>(pnBotoes->layout()))
        bl->insertWidget(0, buVerificar);
    resize(640, 480);

    // The file name is the one the last OK stored before its run. An empty value selects the
    // built-in definition.
    edFileName->setText(ReadConfigText(behaviour()->preferences(), behaviour()->section(), edFileName->objectName()));
    connect(buArquivo, &QPushButton::clicked, this, [this] {
        const QString f = QFileDialog::getOpenFileName(this, QStringLiteral("Definição de estruturas"), edFileName->text(),
                                                       QStringLiteral("Definição de estruturas (*.schema);;Todos (*)"));
        if (!f.isEmpty())
            edFileName->setText(f);
    });
    connect(edFileName, &QLineEdit::editingFinished, this, [this] { guarded([this] { showDefinition(); }); });
    connect(buVerificar, &QPushButton::clicked, this, [this] { guarded([this] { meRelatorio->setPlainText(verificar()); }); });
    // Called once here so the labels match the saved file as soon as the dialog opens.
    guarded([this] { showDefinition(); });
}

QString T_fmDLSyncSchema::definitionText() const
{
    const QString name = edFileName->text().trimmed();
    // An empty name means the program's own definition. A missing file and an unreadable one give
    // different messages, and the file's content is read as UTF-8.
    if (name.isEmpty())
        return Schema::BuiltinDefinitionText();
    QFile f(name);
    if (!f.exists())
        throw EBrenvo(QStringLiteral("Desculpe, o arquivo de sincronização não foi encontrado."));
    if (!f.open(QIODevice::ReadOnly))
        throw EBrenvo(QStringLiteral("Desculpe, o arquivo de sincronização não pôde ser lido: %1").arg(f.errorString()));
    return QString::fromUtf8(f.readAll());
}

void T_fmDLSyncSchema::showDefinition()
{
    // The labels are reset first. If reading or parsing throws, the layout stays blank and the
    // date shows ? instead of the previous file's values.
    dtLayout->clear();
    dtData->setText(QStringLiteral("?"));
    const QString name = edFileName->text().trimmed();
    const Schema::Definition def =
        Schema::Definition::parse(definitionText(), name.isEmpty() ? QStringLiteral("brenvo.schema") : name);
    dtLayout->setText(def.layout);
    // Keeps the newest stamp of all scripts and views. A default QDateTime is invalid and compares
    // below every valid one, so the first valid stamp replaces it. With no stamps at all the date
    // stays ?.
    QDateTime newest;
    for (const Schema::Script &s : def.scripts)
        if (s.stamp > newest)
            newest = s.stamp;
    for (const Schema::View &v : def.views)
        if (v.stamp > newest)
            newest = v.stamp;
    if (newest.isValid())
        dtData->setText(newest.date().toString(QStringLiteral("dd/MM/yyyy")));
}

namespace {

// Runs the synchronisation with its steps shown; the logged-in user's name is "." meanwhile
// (the statements that fail go to the report instead of diagnostic dumps).
Schema::SyncReport Run(T_fmDLSyncSchema *dlg, const Schema::Definition &def, bool checkOnly)
{
    TConnection *c = DefaultConnection();
    if (!c || !c->isOpen())
        throw EBrenvo(QStringLiteral("Não há conexão com o banco de dados."));
    Schema::SyncOptions options;
    options.checkOnly = checkOnly;
    // processEvents that excludes user input repaints the bars and the label during the long work,
    // while no click reaches the dialog.
    options.progress = [dlg](int step, const QString &text) {
        dlg->pbProgresso2->setValue(qBound(0, step, 6));
        dlg->lbProgresso->setText(text);
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    // The name is restored on both paths, success and exception, so it is never left as ".".
    const QString user = AppState.User.Name;
    AppState.User.Name = QStringLiteral(".");
    dlg->pbProgresso->setVisible(true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        Schema::SyncReport r = Schema::SynchronizeSchema(c->database(), def, options);
        QApplication::restoreOverrideCursor();
        dlg->pbProgresso->setVisible(false);
        AppState.User.Name = user;
        return r;
    } catch (...) {
        QApplication::restoreOverrideCursor();
        dlg->pbProgresso->setVisible(false);
        AppState.User.Name = user;
        throw;
    }
}

} // namespace

QString T_fmDLSyncSchema::verificar()
{
    const Schema::Definition def = Schema::Definition::parse(definitionText());
    // In check-only mode nothing is changed. The report's executed list holds the statements a
    // real run would execute.
    const Schema::SyncReport r = Run(this, def, true);
    lbProgresso->setText(QStringLiteral("Verificação concluída: nada foi alterado."));
    if (r.executed.isEmpty() && r.ok())
        return QStringLiteral("A estrutura do banco de dados já está de acordo com a definição.");
    QString text;
    // Example: executed {A, B} gives A;\n\nB; so that the report reads like a script.
    if (!r.executed.isEmpty())
        text = QStringLiteral("A sincronização executaria:\n\n") + r.executed.join(QStringLiteral(";\n\n")) + QLatin1Char(';');
    // Failures follow the statements after a blank line, or stand alone when no statement was
    // listed.
    if (!r.ok())
        text += (text.isEmpty() ? QString() : QStringLiteral("\n\n")) + r.text();
    return text;
}

void T_fmDLSyncSchema::buOKClick()
{
    // Reading and parsing come first, so a bad file stops OK before the question, the saved name
    // and the backup.
    const QString text = definitionText();
    const Schema::Definition def = Schema::Definition::parse(text);
    // Clearing the backup box makes OK ask first, with No as the default answer. No returns before
    // anything is saved or run.
    if (!chEfetuarBackup->isChecked() &&
        !Interaction::current().question(
            QStringLiteral("A sincronização sem backup pode causar perda de dados.\n\nVocê deseja continuar?"), false))
        return;
    // The file name is remembered before the run, so it is kept even if the run fails.
    WriteConfig(behaviour()->preferences(), behaviour()->section(), edFileName->objectName(), edFileName->text().trimmed(), true);
    // Cleared so that lastBackup reports only a backup made by this run.
    m_backup.clear();
    if (chEfetuarBackup->isChecked()) {
        lbProgresso->setText(QStringLiteral("Efetuando um backup."));
        pbProgresso2->setValue(1);
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // If the backup throws, the synchronisation is not started.
        m_backup = BackupNow(QString());
    }
    lbProgresso->setText(QStringLiteral("Lendo o esquema de estruturas."));
    pbProgresso2->setValue(2);
    const Schema::SyncReport r = Run(this, def, false);
    // The structure may have changed under every cached statement and lookup.
    ReleaseAllCaches();
    // When the run has failures, the report is shown and the dialog stays open: okLogic is reached
    // only on success.
    if (!r.ok()) {
        meRelatorio->setPlainText(r.text());
        lbProgresso->setText(QStringLiteral("Sincronização concluída com falhas: veja o relatório."));
        return;
    }
    meRelatorio->setPlainText(r.executed.isEmpty() ? QStringLiteral("Nada precisou ser alterado.")
                                                   : r.executed.join(QStringLiteral(";\n\n")) + QLatin1Char(';'));
    Interaction::current().message(QStringLiteral("Parabéns, estruturas sincronizadas com sucesso."));
    okLogic();
}
