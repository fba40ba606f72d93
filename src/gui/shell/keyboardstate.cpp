/*
 * Reads the Caps Lock and Num Lock indicators from the X server through three libX11 functions
 * looked up with dlopen and dlsym. On any other platform, or if any setup step fails, XKeyboard
 * keeps a null display, and state() then reports off. EstadoDoTeclado builds that object on its
 * first call and reads both indicators on every call.
 */
#include "gui/shell/keyboardstate.h"

#include <QGuiApplication>
#include <dlfcn.h>

namespace {

// The few Xlib entry points needed, taken from libX11 at run time so that the program
// does not depend on it where there is no X server.
struct XKeyboard {
    using OpenDisplay = void *(*)(const char *);
    using InternAtom = unsigned long (*)(void *, const char *, int);
    using GetNamedIndicator = int (*)(void *, unsigned long, int *, int *, void *, void *);

    XKeyboard()
    {
        // The platform is checked first, so libX11 is never loaded when Qt is not running on xcb.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return;
        lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return;
        auto open = reinterpret_cast<OpenDisplay>(dlsym(lib, "XOpenDisplay"));
        auto intern = reinterpret_cast<InternAtom>(dlsym(lib, "XInternAtom"));
        indicator = reinterpret_cast<GetNamedIndicator>(dlsym(lib, "XkbGetNamedIndicator"));
        // All three functions are needed; stopping here leaves display null, so state() reports
        // every indicator as off.
        if (!open || !intern || !indicator)
            return;
        // This opens a separate Xlib connection; a null name means the display from the DISPLAY
        // environment variable.
        display = open(nullptr);
        if (!display)
            return;
        caps = intern(display, "Caps Lock", 0);
        num = intern(display, "Num Lock", 0);
    }
    bool state(unsigned long atom) const
    {
        int on = 0;
        // The display is only set after the indicator function has been found, so the call is
        // never made through a null pointer; a failed query reads as off.
        if (!display || !atom || !indicator(display, atom, nullptr, &on, nullptr, nullptr))
            return false;
        return on != 0;
    }

    void *lib = nullptr;
    void *display = nullptr;
    GetNamedIndicator indicator = nullptr;
    unsigned long caps = 0, num = 0;
};

} // namespace

TEstadoDoTeclado EstadoDoTeclado()
{
    // A function-local static, so the library and display are set up once, on the first call, and
    // reused afterwards.
    static const XKeyboard x;
    TEstadoDoTeclado s;
    s.capsLock = x.state(x.caps);
    s.numLock = x.state(x.num);
    return s;
}
