#pragma once
// The station's messenger as both programs start it: the desktop's main frame (its
// msMensagens) and the headless service.
//
// StartStationMessenger:
//   - hooks the reference-data caches to the process's system-message hub, so that
//     "reference data changed" (message 100) from another station or another program of
//     this computer empties this station's caches;
//   - starts the local bus to the other programs of the suite on this computer;
//   - creates the messenger with box name "CPBV" and interval 1000 ms on the network of
//     the [Messenger] section of "System.ini", activates it (the other stations learn that
//     this one is online) and makes it the hub's messenger (AvisaEstacoes broadcasts
//     through it, and the BROADCAST lines of the other stations arrive through it).
// The station's name is this computer's (AppState.ComputerName), or [Messenger]
// Computer= when the other stations know this one by another name.
//
// Without [Messenger] Port the first program of this computer listens on 47201 and a
// second one (the desktop program beside the service) on 47202; the other stations take
// both, under the computer's name, as one station (see messenger.h).
//
// A setting that is not valid or a port that cannot be opened is a warning in the log,
// and in *problem (a sentence for the person at the station): the program goes on
// without the messenger (nullptr).
//
// StopStationMessenger takes the messenger from the hub and releases it, which tells the
// other stations that this one went offline.
#include <QString>
#include <memory>

class TMessenger;

// The station name of [Messenger] Computer= in `systemIniPath` (trimmed), or `fallback`
// when the file or the key is missing or empty.
QString StationComputerName(const QString &systemIniPath, const QString &fallback);

// `systemIniPath` empty: the "System.ini" the program read at start-up (or the default).
std::unique_ptr<TMessenger> StartStationMessenger(const QString &systemIniPath = QString(), QString *problem = nullptr);
void StopStationMessenger(std::unique_ptr<TMessenger> &messenger);
