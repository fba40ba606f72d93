/*
 * Walks the menu tree recursively. Each leaf action is shown and enabled when its tag is 1, the
 * user is an administrator or the granted rows hold its object name.
 */
#include "gui/security/menurights.h"

#include "core/db/appstate.h"
#include "core/security/rights.h"

#include <QAction>
#include <QMenu>
#include <QSet>

namespace {

bool Apply(const QList<QAction *> &items, const QSet<QString> &rows, bool admin)
{
    bool any = false;
    for (QAction *a : items) {
        bool visible;
        // A submenu's own tag and name are never checked: only its children decide its visibility.
        if (QMenu *sub = a->menu())
            visible = Apply(sub->actions(), rows, admin);
        else
            visible = a->property("tag").toInt() == 1 || admin || rows.contains(a->objectName());
        a->setVisible(visible);
        a->setEnabled(visible);
        any = any || visible;
    }
    return any;
}

} // namespace

bool AplicarDireitosAoMenu(const QList<QAction *> &items)
{
    const QSet<QString> rows = DireitosDoMenu();
    return Apply(items, rows, AppState.User.SA);
}
