#pragma once

#include <QtGlobal>

// One message of the window system as the dispatcher hands it to its filters:
// the window, the message id, the word and long parameter, the time and the
// point. On Linux the dispatcher builds such records itself for the events it
// translates (see EventDispatcher).
struct EventMessage
{
    quintptr window = 0;
    quint32 message = 0;
    quintptr wParam = 0;
    qintptr lParam = 0;
    quint32 time = 0;
    int x = 0;
    int y = 0;
};
