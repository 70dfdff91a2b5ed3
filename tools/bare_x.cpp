// Looking for a window manager on the window's X display. Kept apart from the player's other SDL
// code because the X headers define macros (None, Bool) that clash with ordinary names.
#include "bare_x.h"

#if QB_HAVE_X11
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace qb::tool {

bool OnBareX(void* sdlWindow) {
#if QB_HAVE_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdlWindow), &info) || info.subsystem != SDL_SYSWM_X11) {
        return false;
    }
    Display* display = info.info.x11.display;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return true;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int result = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &count, &after, &data);
    const bool manager = result == Success && type == XA_WINDOW && count == 1;
    if (data != nullptr) XFree(data);
    return !manager;
#else
    (void)sdlWindow;
    return false;
#endif
}

}  // namespace qb::tool
