/*
 * Runs the record dialog in one of four modes. Each Registro_* call sets the mode (tint, OK text,
 * automatic editing), finds or inserts the record, runs the dialog modally and returns whether OK
 * completed. setFormDataSet must come first: it creates the data source that controls bind to and
 * ties record-state changes to applyControlStates, which enables each control from its field, the
 * record state and search mode. The show step reads the table catalog once, opens the set and
 * starts the insert or edit; OK then posts, deletes or finishes a key search, and the database's
 * refusals become messages. T_dt runs the same dialog on an in-memory set of parameters.
 */
#include "gui/forms/ds.h"

#include "core/db/dialect.h"
#include "core/db/statements.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"
#include "core/util/plural.h"
#include "gui/forms/datasource.h"
#include "gui/forms/fmdllookup.h"
#include "gui/forms/formbehaviour.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>

namespace {

// The word put in brackets after the caption by showEvent; other modes give none.
QString ModeWord(TProcedimento p)
{
    switch (p) {
    case prNovo: return QStringLiteral("incluindo");
    case prEditar: return QStringLiteral("editando");
    case prExcluir: return QStringLiteral("excluindo");
    case prVisualizar: return QStringLiteral("visualizando");
    default: return QString();
    }
}

// Example: "a; b;;c" gives a, b and c.
QStringList SplitFields(const QString &names)
{
    QStringList out;
    for (const QString &n : names.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        out << n.trimmed();
    return out;
}

} // namespace

// prNone gives an invalid colour, and paintEvent then uses the window colour in its place.
QColor T_ds::ModeColor(TProcedimento p)
{
    switch (p) {
    case prNovo: return WinColor(0x008000);
    case prEditar: return WinColor(0x288BE6);
    case prExcluir: return WinColor(0x000080);
    case prVisualizar: return WinColor(0x800000);
    default: return QColor();
    }
}

T_ds::T_ds(QWidget *parent) : T_ds(parent, false) {}

T_ds::T_ds(QWidget *parent, bool olderFamily)
    : T_dl(parent, olderFamily ? ButtonPlacement::Right : ButtonPlacement::Bottom), m_older(olderFamily)
{
    // By default the older family starts no new record after posting an insert; the new family
    // does so unless the dialog closes.
    AutoInsert = !olderFamily;
    // A form opened on a server whose clock drifted would stamp wrong dates.
    try {
        ServerClockCheck();
    } catch (const EBrenvo &) {
        // Reported by the check itself; the form still opens.
    }
    setCtrlProp([this](QWidget *w, bool &handled) { CtrlEnabled(w, handled); });
}

T_ds::~T_ds() = default;

void T_ds::setFormDataSet(TRecordSet *rs)
{
    m_rs = rs;
    // Each call deletes the previous data source, so controls must be bound after this call.
    delete dsDados;
    dsDados = new TDataSource(rs, this);
    setOkDataSource(dsDados);
    if (!rs)
        return;
    // The duplicate and related-record checks, unless the form installed its own.
    if (!rs->beforeDelete)
        rs->beforeDelete = [this] { DataSetBeforeDelete(); };
    // A field name marks a single field's edit, which leaves control states alone; an empty name
    // reapplies them for the whole record.
    connect(rs, &TRecordSet::stateChanged, this, [this] { applyControlStates(); });
    connect(rs, &TRecordSet::dataChanged, this, [this](const QString &field) {
        if (field.isEmpty())
            applyControlStates();
    });
}

TRecordSet *T_ds::ValidFormDataSet() const
{
    if (!m_rs)
        RaiseUserError(QStringLiteral("nenhum dataset vinculado a este formulário."));
    return m_rs;
}

void T_ds::setSearchMode(bool on)
{
    if (!on) {
        m_searchMode = false;
        return;
    }
    TRecordSet *rs = ValidFormDataSet();
    if (!rs->active())
        rs->open();
    // The key is read before setKey() so that the search starts from the record shown; null parts
    // are not copied, and an empty set copies nothing.
    const QVariantList key = rs->isEmpty() ? QVariantList() : rs->keyValues();
    m_searchMode = true;
    rs->setKey();
    for (int i = 0; i < key.size() && i < rs->primaryKey().size(); ++i)
        if (!DbIsNull(key[i]))
            rs->setValue(rs->primaryKey()[i], key[i]);
    applyControlStates();
    focusFirst();
}

// ---- mode operations ----------------------------------------------------------------------

void T_ds::prepareMode(TProcedimento p, const QColor &color)
{
    Procedimento = p;
    if (!m_older) {
        // The older family keeps no tint; a valid colour passed in takes precedence over the
        // mode's colour.
        GProcColor = color.isValid() ? color : ModeColor(p);
        update();
    }
    // Only a new record may keep the dialog open after OK or Cancel; Registro_Novo then sets
    // CloseAfterOK from its argument.
    if (p != prNovo)
        CloseAfterOK = CloseAfterCancel = true;
    // Viewing and deleting turn automatic editing off, so typing cannot start an edit.
    if (m_rs)
        m_rs->autoEdit = p == prNovo || p == prEditar;
    buOK->setText(p == prExcluir ? QStringLiteral("Excluir") : QStringLiteral("OK <F12>"));
}

int T_ds::runModal()
{
    return exec();
}

bool T_ds::Registro_Novo(const QString &fieldNames, const QVariantList &fieldValues, bool closeAfterOK, bool loadPosition)
{
    prepareMode(prNovo, QColor());
    CloseAfterOK = closeAfterOK;
    if (!loadPosition)
        behaviour()->setLoadPosition(false);
    TRecordSet *rs = ValidFormDataSet();
    if (!rs->active())
        rs->open();
    DefaultFieldNames = fieldNames;
    DefaultFieldValues = fieldValues;
    // Defaults are set before insert() so that the new record starts with them.
    rs->setDefaults(fieldNames, fieldValues);
    rs->insert();
    SetOkPressed(false);
    runModal();
    // Read after the modal loop ends; in the older family, a posted insert sets it without closing
    // the dialog.
    return OkPressed();
}

bool T_ds::Registro_Editar(const QString &keyFieldNames, const QVariantList &keyFieldValues)
{
    prepareMode(prEditar, QColor());
    Registro_Localizar(keyFieldNames, keyFieldValues);
    if (!m_rs->editing())
        m_rs->edit();
    SetOkPressed(false);
    runModal();
    return OkPressed();
}

bool T_ds::Registro_Excluir(const QString &keyFieldNames, const QVariantList &keyFieldValues)
{
    prepareMode(prExcluir, QColor());
    Registro_Localizar(keyFieldNames, keyFieldValues);
    SetOkPressed(false);
    runModal();
    return OkPressed();
}

bool T_ds::Registro_Visualizar(const QString &keyFieldNames, const QVariantList &keyFieldValues, const QString &caption,
                               const QColor &color)
{
    prepareMode(prVisualizar, color);
    Registro_Localizar(keyFieldNames, keyFieldValues);
    if (!caption.isEmpty()) {
        setWindowTitle(caption);
        // Kept as the base caption so that showEvent appends the mode word to it instead of to the
        // old title.
        m_baseCaption = caption;
    }
    SetOkPressed(false);
    runModal();
    return OkPressed();
}

void T_ds::Registro_BeforeLocate(const QString &, const QVariantList &) {}

void T_ds::Registro_Localizar(const QString &keyFieldNames, const QVariantList &keyFieldValues)
{
    KeyFieldNames = keyFieldNames;
    KeyFieldValues = keyFieldValues;
    if (keyFieldNames.trimmed().isEmpty())
        RaiseUserError(QStringLiteral("campos da chave de busca não informados."));
    if (keyFieldValues.isEmpty() || std::any_of(keyFieldValues.cbegin(), keyFieldValues.cend(), DbIsNull))
        RaiseUserError(QStringLiteral("valores da chave de busca não informados."));
    TRecordSet *rs = ValidFormDataSet();
    Registro_BeforeLocate(keyFieldNames, keyFieldValues);
    // An open set is searched first; on a miss it is reread and searched once more, so a record
    // added since opening is still found. Example: an open set lacking key 15 is refreshed, and a
    // second miss raises the not-found error.
    if (!rs->active() || !rs->locate(keyFieldNames, keyFieldValues)) {
        if (rs->active())
            rs->refresh();
        else
            rs->open();
        if (!rs->locate(keyFieldNames, keyFieldValues))
            RaiseUserError(QStringLiteral("chave de busca não encontrada."));
    }
}

// ---- show -----------------------------------------------------------------------------------

void T_ds::analyseTable()
{
    if (m_analysed || !m_rs)
        return;
    m_analysed = true;
    if (m_rs->isMemory())
        return;
    m_rs->readCatalog();
    const TTableCatalog &cat = m_rs->catalog();
    FormTableName = cat.table;
    FormIndexDefs = cat.uniqueIndexes;
    FormPrimaryKey = cat.primaryKey;
    FormPrimaryKeyFields = cat.primaryKey.join(QLatin1Char(';'));
    FormFindKeyFields = FormPrimaryKeyFields;
    // A non-primary unique index that starts with the field following the key's last field becomes
    // the find key. Example: key Codigo at position 0, next field Nome and a unique index on
    // (Nome) give FormFindKeyFields "Nome"; with no such index it stays "Codigo". The bound n <=
    // fields - 1 requires a field besides the key.
    const int n = FormPrimaryKey.size();
    if (n >= 1 && n <= cat.fields.size() - 1) {
        const int last = m_rs->fieldIndex(FormPrimaryKey.last());
        if (last >= 0 && last + 1 < cat.fields.size()) {
            const QString following = cat.fields[last + 1].name;
            for (const TTableCatalog::Index &ix : cat.uniqueIndexes) {
                if (!ix.primary && !ix.fields.isEmpty() && ix.fields.first().compare(following, Qt::CaseInsensitive) == 0) {
                    FormFindKeyFields = ix.fields.join(QLatin1Char(';'));
                    break;
                }
            }
        }
    }
}

void T_ds::showEvent(QShowEvent *event)
{
    T_dl::showEvent(event);
    if (event->spontaneous())
        return;
    if (!m_rs) {
        // Queued because the dialog is still being shown; the rejection runs once exec()'s event
        // loop starts.
        QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
        Interaction::current().message(QStringLiteral("Informe um DataSet válido para este formulário."),
                                       Interaction::Icon::Error);
        return;
    }
    try {
        analyseTable();
        if (!m_rs->active())
            m_rs->open();
    } catch (const EBrenvo &e) {
        // An open failure is shown, and the show goes on with the set closed.
        Interaction::current().message(e.message(), Interaction::Icon::Error);
    }
    // applyControlStates does nothing until this is set, so state changes made while opening leave
    // the controls alone.
    FormControlsEnabled = true;
    if (m_baseCaption.isEmpty())
        m_baseCaption = windowTitle();
    if (m_rs->active() && !m_searchMode) {
        if (Procedimento == prNovo && m_rs->state() == TRecordState::Browse)
            m_rs->insert();
        else if (Procedimento == prEditar && m_rs->state() == TRecordState::Browse)
            m_rs->edit();
    }
    if (!m_older && Procedimento != prNone)
        setWindowTitle(m_baseCaption + QStringLiteral(" (") + ModeWord(Procedimento) + QLatin1Char(')'));
    afterShowSetup();
    applyControlStates();
    focusFirst();
}

// ---- control states -------------------------------------------------------------------------

void T_ds::CtrlEnabled(QWidget *control, bool &handled)
{
    if (!dsDados || !m_rs)
        return;
    const QString field = dsDados->fieldOf(control);
    if (field.isEmpty())
        return;
    handled = true;
    const TFieldInfo *f = m_rs->fieldInfo(field);
    // A negative tag, field tag bit 4, an unknown, read-only or calculated field, or FormReadOnly
    // disables the control before the state is looked at.
    bool on = f && control->property(kTagProperty).toInt() >= 0 && !(f->tag & 4) && !f->readOnly && !f->calculated &&
              !FormReadOnly;
    if (on) {
        // Examples: in Edit a key field is disabled; in Insert during a search and in SetKey only
        // key fields are enabled; in Browse with autoEdit every non-key field is enabled.
        switch (m_rs->state()) {
        case TRecordState::Browse: on = m_rs->autoEdit ? !f->inPrimaryKey : true; break;
        case TRecordState::Edit: on = !f->inPrimaryKey; break;
        case TRecordState::Insert: on = m_searchMode ? f->inPrimaryKey : true; break;
        case TRecordState::SetKey: on = f->inPrimaryKey; break;
        default: on = false;
        }
    }
    control->setEnabled(on);
    // A record that cannot be edited (view, delete) shows its texts without taking typing.
    const bool readOnly = !m_rs->editing() && !m_rs->autoEdit;
    if (auto *e = qobject_cast<QLineEdit *>(control))
        e->setReadOnly(readOnly);
    else if (auto *pe = qobject_cast<QPlainTextEdit *>(control))
        pe->setReadOnly(readOnly);
    else if (auto *te = qobject_cast<QTextEdit *>(control))
        te->setReadOnly(readOnly);
}

void T_ds::applyControlStates()
{
    if (!FormControlsEnabled || !m_rs)
        return;
    QList<QWidget *> controls;
    for (QWidget *w : pnCampos->findChildren<QWidget *>()) {
        // Controls that take no focus are skipped unless they are bound, so labels and frames keep
        // their state.
        if (w->focusPolicy() == Qt::NoFocus && !dsDados->controls().contains(w))
            continue;
        if (qobject_cast<QLineEdit *>(w) && qobject_cast<QComboBox *>(w->parentWidget()))
            continue;   // the edit inside a combo box follows its combo
        controls << w;
    }
    for (QWidget *w : controls) {
        bool handled = false;
        // The form's own rule when it installed one (it calls CtrlEnabled for the rest).
        if (ctrlProp())
            ctrlProp()(w, handled);
        else
            CtrlEnabled(w, handled);
        if (handled)
            continue;
        const int tag = w->property(kTagProperty).toInt();
        w->setEnabled(!(tag == -1 || (tag & 4)));
    }
    const TRecordState st = m_rs->state();
    const bool active = st != TRecordState::Inactive;
    buCancelar->setEnabled(active);
    // In browse state Cancel reads "Fechar", except in delete mode.
    buCancelar->setText(st == TRecordState::Browse && Procedimento != prExcluir ? QStringLiteral("Fechar")
                                                                               : QStringLiteral("Cancelar"));
    // Every other button, OK included, works only while editing or in delete or view mode.
    // Example: after a post in edit mode that keeps the dialog open, OK is disabled.
    const bool others = m_rs->editing() || Procedimento == prExcluir || Procedimento == prVisualizar;
    for (QAbstractButton *b : pnBotoes->findChildren<QAbstractButton *>())
        if (b != buCancelar)
            b->setEnabled(others);
}

// ---- focus ----------------------------------------------------------------------------------

QWidget *T_ds::firstControl() const
{
    QWidget *panel = fieldsPanel();
    QWidget *w = panel->nextInFocusChain();
    // Walks the focus chain from the panel until it comes back to the panel, at most 1000 steps,
    // and takes the first enabled, visible descendant that accepts Tab.
    for (int guard = 0; w && guard < 1000; ++guard, w = w->nextInFocusChain()) {
        if (w == panel)
            break;
        if (panel->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this))
            return w;
    }
    return nullptr;
}

void T_ds::focusFirst()
{
    if (QWidget *w = firstControl())
        w->setFocus(Qt::OtherFocusReason);
}

void T_ds::focusField(const QString &field)
{
    if (!dsDados)
        return;
    for (QWidget *w : dsDados->controlsOf(field))
        if (w->isEnabled()) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
}

// ---- OK and Cancel -------------------------------------------------------------------------

void T_ds::buOKClick()
{
    // The clock check runs first, so an error it raises stops OK before anything is written.
    ServerClockCheck();
    if (m_searchMode && m_rs && (m_rs->state() == TRecordState::SetKey || m_rs->state() == TRecordState::Insert))
        return searchOk();
    if (Procedimento == prExcluir)
        return deleteOk();
    postOk();
}

void T_ds::postOk()
{
    TRecordSet *rs = ValidFormDataSet();
    bool wasInsert = false;
    if (rs->editing()) {
        // Pending texts are written before the list check, and wasInsert is read before
        // postRecord() runs.
        dsDados->updateRecord();
        clearValuesNotInLists();
        wasInsert = rs->state() == TRecordState::Insert;
        postRecord();
    }
    // A message shown during the post may leave focus outside the dialog; focus is put back on the
    // first control.
    if (!QApplication::focusWidget() || !isAncestorOf(QApplication::focusWidget()))
        focusFirst();
    if (m_older && wasInsert && AutoInsert) {
        // The older family goes on to the next record whatever CloseAfterOK says.
        SetOkPressed(true);
        rs->insert();
        focusFirst();
        return;
    }
    okLogic();
    // With CloseAfterOK off, a posted new record is followed by another insert in the open dialog.
    if (wasInsert && AutoInsert && !CloseAfterOK) {
        rs->insert();
        focusFirst();
    }
}

void T_ds::postRecord()
{
    TRecordSet *rs = ValidFormDataSet();
    dsDados->updateRecord();
    const QStringList missing = rs->missingRequired();
    if (!missing.isEmpty()) {
        focusField(missing.first());
        throw EBrenvo(QStringLiteral("O campo '%1' deve ser preenchido").arg(rs->fieldInfo(missing.first())->label()));
    }
    try {
        rs->post();
    } catch (const EBrenvo &e) {
        // The refusal is shown here. EAbortSilently then skips okLogic, and guarded() adds no
        // second message.
        DataSetPostError(e);
        throw EAbortSilently();
    }
}

void T_ds::deleteOk()
{
    TRecordSet *rs = ValidFormDataSet();
    if (!Interaction::current().question(
            QStringLiteral("O registro atual será permanentemente excluído.\n\nVocê deseja continuar?"), false))
        return;
    // The new family catches EAbortSilently from the deletion and rereads the set; the older
    // family lets it reach guarded().
    if (m_older) {
        rs->deleteRecord();
    } else {
        try {
            rs->deleteRecord();
        } catch (const EAbortSilently &) {
            rs->refresh();
        }
    }
    okLogic();
    // The dialog closes after a deletion whether or not CloseAfterOK is set.
    if (!CloseAfterOK)
        accept();
}

void T_ds::searchOk()
{
    TRecordSet *rs = ValidFormDataSet();
    dsDados->updateRecord();
    // Only a one-field primary key is read from the key buffer; otherwise the key stays null.
    QVariant key = FormPrimaryKey.size() == 1 ? rs->value(FormPrimaryKey.first()) : QVariant();
    // With no key typed and a different find key, the lookup dialog opens on the table, seeded
    // with the text of the first control of the first find field (empty unless that control is a
    // line edit); the first value of its result becomes the key.
    if (DbIsNull(key) && FormPrimaryKey.size() == 1 && FormFindKeyFields.compare(FormPrimaryKeyFields, Qt::CaseInsensitive) != 0) {
        const QStringList find = SplitFields(FormFindKeyFields);
        QString typed;
        for (QWidget *w : dsDados->controlsOf(find.first())) {
            if (auto *e = qobject_cast<QLineEdit *>(w))
                typed = e->text();
            break;
        }
        QVariant result;
        AbrirLookup(rs->connection(), this, FormTableName, result, TDsClass(), QString(), QString(), FormFindKeyFields,
                    FormPrimaryKeyFields + QLatin1Char(';') + FormFindKeyFields, typed, find.first());
        key = result.typeId() == QMetaType::QVariantList ? result.toList().value(0) : result;
    }
    // Search mode is left before cancel() and refresh(), so the state changes they cause enable
    // controls as for browsing.
    m_searchMode = false;
    rs->cancel();
    rs->refresh();
    if (DbIsNull(key)) {
        setSearchMode(true);
        return;
    }
    // A key that is not found restarts the search before the error is raised.
    if (!rs->locate(FormPrimaryKeyFields, {key})) {
        setSearchMode(true);
        throw EBrenvo(QStringLiteral("Valor de procura não encontrado."));
    }
    applyControlStates();
    focusFirst();
}

void T_ds::buCancelarClick()
{
    Procedimento = prNone;
    m_searchMode = false;
    TRecordSet *rs = m_rs;
    const bool wasEditing = rs && rs->editing();
    if (wasEditing) {
        rs->cancel();
        focusFirst();
    }
    // Example: for a new record with CloseAfterCancel off, the first Cancel drops the insert and
    // keeps the dialog open with the button reading "Fechar"; the second Cancel closes it.
    if (!wasEditing || CloseAfterCancel)
        QDialog::reject();
}

void T_ds::reject()
{
    // Pending changes never outlive the dialog.
    if (m_rs && m_rs->editing())
        m_rs->cancel();
    m_searchMode = false;
    QDialog::reject();
}

// ---- database refusals ------------------------------------------------------------------------

void T_ds::DataSetPostError(const EBrenvo &error)
{
    if (m_rs && !m_rs->isMemory()) {
        // Each unique index is checked in turn; the first whose values are already taken names its
        // fields and gets focus. The database's own message is shown only when no index is taken.
        for (const TTableCatalog::Index &ix : FormIndexDefs) {
            bool taken = false;
            try {
                taken = m_rs->indexValueTaken(ix);
            } catch (const EBrenvo &) {
                taken = false;   // the check could not run: the database's own error is shown
            }
            if (!taken)
                continue;
            QStringList labels;
            for (const QString &f : ix.fields) {
                const TFieldInfo *fi = m_rs->fieldInfo(f);
                labels << (fi ? fi->label() : f);
            }
            focusField(ix.fields.first());
            const QString text = ix.fields.size() == 1
                                     ? QStringLiteral("O campo '%1' não pode ser repetido.").arg(labels.first())
                                     : QStringLiteral("Os campos '%1' não podem ser repetidos.").arg(labels.join(QLatin1Char(';')));
            Interaction::current().message(text, Interaction::Icon::Error);
            return;
        }
    }
    Interaction::current().message(error.message(), Interaction::Icon::Error);
}

void T_ds::DataSetBeforeDelete()
{
    if (!m_rs || m_rs->isMemory())
        return;
    QStringList lines;
    // One line is made for each entry of relatedCounts(), with its table and count; any entry
    // makes the hook throw with the lines listed under the heading.
    for (const TRecordSet::RelatedCount &rc : m_rs->relatedCounts())
        lines << QStringLiteral("  *") +
                     PluralTemplate(QStringLiteral("%c registro*s relacionado*s na tabela \"%1\".").arg(rc.reference.table),
                                    QLatin1Char(' '), rc.count);
    if (lines.isEmpty())
        return;
    throw EBrenvo(PluralTemplate(QStringLiteral("Desculpe, não é possível a exclusão do registro solicitado pois violaria "
                                                "a*s seguinte*s regra*s de relacionamento:"),
                                 QLatin1Char(' '), lines.size()) +
                  QStringLiteral("\n\n") + lines.join(QLatin1Char('\n')));
}

// ---- the older family and the parameter dialogs ------------------------------------------------

T_fmDS::T_fmDS(QWidget *parent) : T_ds(parent, true) {}

T_dt::T_dt(QWidget *parent) : T_dt(parent, false) {}

T_dt::T_dt(QWidget *parent, bool olderFamily) : T_ds(parent, olderFamily)
{
    tbParametros = new TRecordSet(nullptr, this);
    tbParametros->setObjectName(QStringLiteral("tbParametros"));
}

void T_dt::setParameterFields(const QList<TFieldInfo> &fields)
{
    tbParametros->setMemoryFields(fields);
    tbParametros->open();
    setFormDataSet(tbParametros);
    // Older family: a post that keeps the dialog open puts the parameters back into edit.
    if (olderFamily())
        tbParametros->afterPost = [this] {
            if (!CloseAfterOK)
                tbParametros->edit();
        };
}

void T_dt::afterShowSetup()
{
    if (!tbParametros->active())
        tbParametros->open();
    // The set enters edit only when it is not already editing and has fields.
    if ((olderFamily() || tbParametros->autoEdit) && !tbParametros->editing() && !tbParametros->fields().isEmpty())
        tbParametros->edit();
}

T_fmDT::T_fmDT(QWidget *parent) : T_dt(parent, true) {}
