#pragma once
// Where an installed program finds what it ships and what the machine configures, and
// how the same lookup works from a build folder.
//
// The build lays its output out like an installation (build/bin, build/share/brenvo), so
// the data folder is found relative to the executable in both: "../share/brenvo" from
// bin/ (and from the tests' folder beside it), else the absolute folder the build would
// install into. BRENVO_DATA_DIR overrides both.
#include <QString>

// The folder of the shipped data (schema definition, configuration example); empty when
// none exists.
QString DataDir();

// The System.ini of an installed program (SYSCONFDIR/brenvo/System.ini, /etc/brenvo/
// System.ini for a package). Used only by a program that runs from the installation's
// bin folder and has no System.ini beside it.
QString InstalledSystemIni();

// True when the running executable lies in the installation's bin folder.
bool RunsFromInstallation();
