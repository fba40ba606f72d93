#pragma once
// The program's own images, drawn with QPainter (no image files): the shared list of the
// main frame (ilDefault) and the list of the tray window (imTerminal).
//
//   ilDefault: 15 "Segurança", 16 audit report, 18 cascade, 19 tile horizontally,
//              20 tile vertically, 21 the contact line, 22 a hint in the status line.
//   imTerminal: 0 creating, 1 stopped, 2 running and idle, 3 reading, 4 rows found,
//              5 "Configurações", 6 "Iniciar", 7 "Parar", 8 an order's header line,
//              9 an item line, 10 running with an order group that keeps failing,
//              11 a marked line of the orders list (a failure or a notice).
// An index without an image gives an empty icon.
#include <QIcon>
#include <QPixmap>

QIcon DefaultIcon(int index);
QIcon TerminalIcon(int index);
// The pixmap of an image at the given size (16 for lists and menus, 22 for the tray).
QPixmap DefaultPixmap(int index, int size = 16);
QPixmap TerminalPixmap(int index, int size = 16);
