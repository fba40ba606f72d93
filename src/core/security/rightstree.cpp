/*
 * Builds the check tree used to edit a rule's rights, and reads the grants back from it.
 * BuildRightsTree turns main-menu items into branches, data form nodes with one child per
 * permission bit, always-on leaves and right leaves. It then hangs the registry lines after them
 * by depth and finally derives each parent's state from its children. After edits through
 * SetCheckDeep, RecomputeChecks must run again before GrantsOfTree, because a data form node is
 * granted from its own derived state.
 */
#include "core/security/rightstree.h"

#include "core/security/rights.h"

namespace {

// For example, "&Arquivo && Pastas" becomes "Arquivo & Pastas"; the \x01 placeholder carries the
// doubled ampersand through the removal.
QString Plain(QString caption)
{
    // "&&" is a literal ampersand, a single "&" marks the accelerator.
    caption.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    caption.remove(QLatin1Char('&'));
    caption.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return caption.trimmed();
}

Qt::CheckState Checked(bool on) { return on ? Qt::Checked : Qt::Unchecked; }

RightsNode FromMenu(const RightsMenuItem &item, const QHash<QString, int> &rights, bool everything)
{
    RightsNode n;
    n.caption = Plain(item.caption);
    // An item with children is a branch whatever its tag; separators and children with an empty
    // caption are dropped.
    if (!item.children.isEmpty()) {
        n.kind = RightsNode::Branch;
        for (const RightsMenuItem &c : item.children)
            if (!c.separator && !Plain(c.caption).isEmpty())
                n.children.append(FromMenu(c, rights, everything));
        return n;
    }
    // Tags 2 and 8 mark forms, whose hash value is a permission mask; for example, 17 checks
    // Propriedades and Visualizar.
    if (item.tag == 2 || item.tag == 8) {
        n.kind = RightsNode::DataForm;
        n.right = item.name;
        const QStringList captions = LegendasDasPermissoes();
        const int mask = rights.value(item.name, 0);
        for (int bit = 0; bit < captions.size(); ++bit) {
            RightsNode p;
            p.kind = RightsNode::Permission;
            p.caption = captions[bit];
            p.bit = bit;
            p.check = Checked(everything || (mask & (1 << bit)));
            n.children.append(p);
        }
        return n;
    }
    // Tag 1 is always shown checked and yields no grant.
    if (item.tag == 1) {
        n.kind = RightsNode::AlwaysOn;
        n.check = Qt::Checked;
        return n;
    }
    n.kind = RightsNode::Right;
    n.right = item.name;
    // For a plain right only the key's presence counts, not its value.
    n.check = Checked(everything || rights.contains(item.name));
    return n;
}

void AddRegistry(RightsNode &root, const QStringList &registry, const QHash<QString, int> &rights, bool everything)
{
    // The path of open nodes by depth.
    QList<RightsNode *> path{&root};
    for (const QString &line : registry) {
        int depth = 0;
        // Depth is the number of leading spaces: "Estoque" is 0, " Modalidades" is 1, "
        // Vendas;opEstoqueMVn" is 2.
        while (depth < line.size() && line[depth] == QLatin1Char(' '))
            ++depth;
        const QString body = line.mid(depth);
        const qsizetype semi = body.indexOf(QLatin1Char(';'));
        const QString caption = (semi < 0 ? body : body.left(semi)).trimmed();
        if (caption.isEmpty())
            continue;
        const QString code = CodigoDaOpcao(line);
        // Only the last child of each open node is held, and the entries below a parent are popped
        // before that parent's child list grows.
        while (path.size() > depth + 1)
            path.removeLast();
        RightsNode *parent = path.last();
        RightsNode n;
        n.caption = caption;
        // A line without a code is a group node, and RecomputeChecks sets its state.
        if (!code.isEmpty()) {
            n.kind = RightsNode::Right;
            n.right = code;
            n.check = Checked(everything || rights.contains(code));
        }
        parent->children.append(n);
        // A deeper line hangs under this one, whatever the depth of the ones between.
        RightsNode *added = &parent->children.last();
        // After a jump, such as depth 3 after depth 1, the missing levels repeat the parent, so a
        // later depth-2 line also lands under it.
        while (path.size() < depth + 1)
            path.append(parent);
        path.append(added);
    }
}

void Grants(const RightsNode &n, QList<GroupRight> &out)
{
    switch (n.kind) {
    case RightsNode::Right:
        if (n.check == Qt::Checked)
            out.append({n.right, 1});
        break;
    case RightsNode::DataForm:
        // A partially checked form still grants, with the mask of its checked permissions; a form
        // with none checked gives no row.
        if (n.check != Qt::Unchecked) {
            int mask = 0;
            for (const RightsNode &c : n.children)
                if (c.check == Qt::Checked)
                    mask |= 1 << c.bit;
            out.append({n.right, mask});
        }
        break;
    default:
        break;
    }
    for (const RightsNode &c : n.children)
        Grants(c, out);
}

void Text(const RightsNode &n, int depth, QString &out)
{
    const char *mark = n.check == Qt::Checked ? "[X] " : n.check == Qt::PartiallyChecked ? "[-] " : "[ ] ";
    out += QString(depth * 2, QLatin1Char(' ')) + QString::fromLatin1(mark) + n.caption + QLatin1Char('\n');
    for (const RightsNode &c : n.children)
        Text(c, depth + 1, out);
}

} // namespace

RightsNode BuildRightsTree(const QString &title, const QList<RightsMenuItem> &menu, const QStringList &registry,
                           const QHash<QString, int> &rights, bool everything)
{
    RightsNode root;
    root.kind = RightsNode::Root;
    root.caption = title;
    for (const RightsMenuItem &item : menu)
        if (!item.separator && !Plain(item.caption).isEmpty())
            root.children.append(FromMenu(item, rights, everything));
    AddRegistry(root, registry, rights, everything);
    RecomputeChecks(root);
    return root;
}

void RecomputeChecks(RightsNode &node)
{
    // Leaves keep their own state.
    if (node.children.isEmpty())
        return;
    int on = 0, off = 0;
    for (RightsNode &c : node.children) {
        RecomputeChecks(c);
        if (c.check == Qt::Checked)
            ++on;
        else if (c.check == Qt::Unchecked)
            ++off;
    }
    const int n = int(node.children.size());
    // For example, seven permissions with two checked give PartiallyChecked, and a partially
    // checked child always makes its parent partial.
    node.check = on == n ? Qt::Checked : off == n ? Qt::Unchecked : Qt::PartiallyChecked;
}

void SetCheckDeep(RightsNode &node, Qt::CheckState state)
{
    // AlwaysOn leaves change too; RecomputeChecks must follow to update the ancestors.
    node.check = state;
    for (RightsNode &c : node.children)
        SetCheckDeep(c, state);
}

QList<GroupRight> GrantsOfTree(const RightsNode &root)
{
    QList<GroupRight> out;
    Grants(root, out);
    return out;
}

int CountNodes(const RightsNode &node)
{
    // Counts the node itself and every permission child, so a data form node counts 8.
    int n = 1;
    for (const RightsNode &c : node.children)
        n += CountNodes(c);
    return n;
}

QString RightsTreeText(const RightsNode &root)
{
    QString out;
    Text(root, 0, out);
    return out;
}
