#pragma once
// Screenshots for the documentation and for checking the windows by eye: when the
// environment variable BRENVO_SCREENSHOT holds "Class=file.png[;Class=file.png...]", the
// program saves a picture of the first visible window of each class (T_fmSplash,
// T_dlLogin, T_fmPRBrenvo, QMessageBox ...) once it has been shown for
// BRENVO_SCREENSHOT_DELAY milliseconds (default 800), taken from the screen so that open
// menus are in it. BRENVO_SCREENSHOT_MENU names menu items ("meArquivo,meArqSeguranca")
// opened on the main window before its picture. BRENVO_SCREENSHOT_ACTION names a menu
// item of the main window ("meArqMensagens") that is run once, as a click would, when the
// main window has been shown, so that the window it opens can be taken;
// BRENVO_SCREENSHOT_ANSWER names the button ("Sim") clicked in every question box that
// shows, so that what the answer opens can be taken; BRENVO_SCREENSHOT_TYPE is typed into
// every input box that shows (the SQL console's password confirmation) and accepted;
// BRENVO_SCREENSHOT_CLICK names buttons ("T_fmSetores.buEditar,T_dsSetores.buOK"; a tool
// bar command by its action's name) clicked one after the other, each once the window of
// its class shows; "Class.name#N" chooses page or entry N of a tab widget, combo box or
// tree instead. BRENVO_SCREENSHOT_OPEN opens a window of the forms over the
// main window ("preview:Produtos:Código;Descrição" for the print preview of a table's
// listing, "progress" for the progress window). When every
// picture is taken the program closes the dialog it was showing and ends.
#include <QString>

class QWidget;

// True when screenshots were asked for.
bool ScreenshotMode();
// Starts watching the windows (call once the application object exists).
void StartScreenshots();
// Saves the picture of `window` now if its class was asked for and not taken yet.
void TakeScreenshotNow(QWidget *window);
