#pragma once
// The main menu pruned to the rights of the logged-in user.
//
// Menu items are QActions whose object names are the items' component names
// ("meArqSegPermissoes" ...), which are the right names of the rules; an item whose
// property "tag" is 1 is always available. A leaf (separators included) stays visible
// when it has tag 1, the user is an administrator, or one of his active rules holds the
// right of that name; an item with a submenu stays visible when one of its items does.
// A hidden item's action is also disabled, so its shortcut does nothing; the
// operations themselves still check their rights where they start (ExigirDireito).
#include <QList>

class QAction;

// Prunes the items (the menu bar's actions); true when at least one top-level item
// stays visible. Fills DireitosConcedidos for a user who is not an administrator.
bool AplicarDireitosAoMenu(const QList<QAction *> &items);
