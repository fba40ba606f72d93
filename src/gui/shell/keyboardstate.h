#pragma once
// The lock keys of the keyboard for the status bar: read from the X server's keyboard
// indicators when the program runs on X11 (libX11 is loaded when first asked), unknown
// otherwise (Wayland, offscreen), in which case both read as off.
struct TEstadoDoTeclado {
    bool capsLock = false;
    bool numLock = false;
};

TEstadoDoTeclado EstadoDoTeclado();
