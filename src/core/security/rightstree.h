#pragma once
// The tree of every right a group can hold ("Responsabilidades"), built from the main
// menu and the option registry, and the rights a checked tree grants.
//
// Menu items: a branch for an item with sub-items; a leaf for a plain item (tag 0: the
// right named after the item, tag 1: always available, shown checked, never written);
// for a data form (tag 2 or 8) a branch with the seven form permissions as its children.
// The registry lines follow as a second tree: depth from the leading spaces, the caption
// before ";", and a right for a line with a code. Separators and lines without a caption
// make no node.
//
// A right leaf is checked when the group holds an active row of that right (what the
// rights checks count), whatever its Direito_0 says; a data form's permissions follow
// the row's Direito_0 to Direito_6.
//
// Check states: a leaf is checked or not; a branch shows checked when all its children
// are, unchecked when none is, partly checked otherwise (RecomputeChecks).
// GrantsOfTree: a checked right leaf grants its right (Direito_0), a data form checked or
// partly checked grants its right with the mask of its checked permissions; nothing else.
#include "core/security/securityeditor.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// What the tree needs of a menu item (the desktop reads it from its menu bar).
struct RightsMenuItem {
    QString name;      // component name: the right's name
    QString caption;   // with or without "&"
    int tag = 0;
    bool separator = false;
    QList<RightsMenuItem> children;
};

struct RightsNode {
    enum Kind { Root, Branch, Right, AlwaysOn, DataForm, Permission };
    Kind kind = Branch;
    QString caption;
    QString right;     // Right and DataForm: the right's name
    int bit = -1;      // Permission: 0..6
    Qt::CheckState check = Qt::Unchecked;
    QList<RightsNode> children;
};

// rights: the group's active rights (SecurityEditor::groupRights); everything: the
// administrators' group, every node checked.
RightsNode BuildRightsTree(const QString &title, const QList<RightsMenuItem> &menu, const QStringList &registry,
                           const QHash<QString, int> &rights, bool everything = false);
// Branch states from their children, bottom up.
void RecomputeChecks(RightsNode &node);
// Sets a node and all below it.
void SetCheckDeep(RightsNode &node, Qt::CheckState state);
QList<GroupRight> GrantsOfTree(const RightsNode &root);
// The nodes of the tree, the root included.
int CountNodes(const RightsNode &node);
// The tree as indented text, one node a line: "[X]", "[ ]" or "[-]" and the caption.
QString RightsTreeText(const RightsNode &root);
