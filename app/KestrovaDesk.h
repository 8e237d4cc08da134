#pragma once

// The program's entry: drops administrator rights, sets up the application,
// the shared singletons, the support manager, the translators and the tray
// window, guards against a second instance and runs the event loop.
int KestrovaDeskMain(int argc, char** argv);

// The names the application goes by: "QUAY3" of "Zorvik" (which name the
// data folder), the display name "Kestrova Desk" that users see, and the
// desktop entry "KestrovaDesk".
void SetApplicationNames();
// Once the data folder is known, the application name becomes the display
// name too: the desktop's tray (the status notifier item's Id and Title) shows it.
void NameTheApplicationForTheDesktop();
