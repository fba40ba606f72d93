/*
 * Wraps a QMainWindow around a TFormBehaviour that the constructor installs and the destructor
 * deletes. Keyboard navigation, position handling and preferences access are all forwarded to that
 * behaviour. Each configuration method passes the behaviour's preferences object and section to a
 * free function of the same kind, so every value a form reads or writes lands under that form's
 * own section.
 */
#include "gui/forms/fm.h"

#include "gui/forms/preferences.h"

T_fm::T_fm(QWidget *parent, Qt::WindowFlags flags) : QMainWindow(parent, flags)
{
    m_behaviour = TFormBehaviour::install(this);
    // FormSetup is re-emitted as the form's own signal, so subclasses connect to the form rather
    // than to the behaviour.
    connect(m_behaviour, &TFormBehaviour::formSetup, this, &T_fm::FormSetup);
}

T_fm::~T_fm()
{
    // Kept here, while the form's lists still exist; a form hidden before was kept then.
    if (isVisible())
        m_behaviour->savePosition();
    m_behaviour->setLoadPosition(false);
    // The form owns the behaviour. The pointer is cleared so that nothing reaches the deleted
    // object through behaviour() afterwards.
    delete m_behaviour;
    m_behaviour = nullptr;
}

void T_fm::GoToNext(bool forward) { m_behaviour->goToNext(forward); }

QWidget *T_fm::SelectNext(QWidget *current, bool forward, bool checkTabStop)
{
    return m_behaviour->selectNext(current, forward, checkTabStop);
}

QString T_fm::ReadConfig(const QString &key, const QString &def) const
{
    return ReadConfigText(Preferences(), m_behaviour->section(), key, def);
}

int T_fm::ReadConfigInteger(const QString &key, int def) const
{
    // The leading :: selects the free function. Without it, the call would resolve to this member
    // and recurse.
    return ::ReadConfigInteger(Preferences(), m_behaviour->section(), key, def);
}

bool T_fm::ReadConfigBoolean(const QString &key, bool def) const
{
    return ::ReadConfigBoolean(Preferences(), m_behaviour->section(), key, def);
}

double T_fm::ReadConfigReal(const QString &key, double def) const
{
    return ::ReadConfigReal(Preferences(), m_behaviour->section(), key, def);
}

QString T_fm::ReadConfig(const QWidget *control, const QString &def) const
{
    // A null control returns def without reading the preferences. The WriteConfig overload below
    // likewise writes nothing for a null control.
    return control ? ReadConfig(control->objectName(), def) : def;
}

void T_fm::WriteConfig(const QString &key, const QVariant &value, bool deleteWhenEmpty)
{
    ::WriteConfig(Preferences(), m_behaviour->section(), key, value, deleteWhenEmpty);
}

void T_fm::WriteConfig(const QWidget *control, const QVariant &value, bool deleteWhenEmpty)
{
    if (control)
        WriteConfig(control->objectName(), value, deleteWhenEmpty);
}

void T_fm::WriteConfig(const QList<QWidget *> &controls, bool deleteWhenEmpty)
{
    WriteControls(Preferences(), m_behaviour->section(), controls, deleteWhenEmpty);
}

void T_fm::ReadConfig(const QList<QWidget *> &controls)
{
    ReadControls(Preferences(), m_behaviour->section(), controls);
}

void T_fm::LoadListView(QAbstractItemView *view) { ::LoadListView(Preferences(), m_behaviour->section(), view); }

void T_fm::SaveListView(const QAbstractItemView *view)
{
    ::SaveListView(Preferences(), m_behaviour->section(), view);
}
