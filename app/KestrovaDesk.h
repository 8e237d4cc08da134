#pragma once

// The program's entry: drops administrator rights, sets up the application,
// the shared singletons, the support manager, the translators and the tray
// window, guards against a second instance and runs the event loop.
int KestrovaDeskMain(int argc, char** argv);
