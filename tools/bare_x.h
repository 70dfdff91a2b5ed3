// Whether an SDL window sits on an X display that no window manager runs on (a kiosk, xinit with
// only the player, Xvfb). There nothing honours SDL's desktop-fullscreen request: the window keeps
// its size and place while SDL draws as if it covered the screen, so the player makes the window
// cover the screen itself.
#ifndef QB_TOOLS_BARE_X_H
#define QB_TOOLS_BARE_X_H

namespace qb::tool {

// `sdlWindow` is an SDL_Window*. False when the window is not on X or a window manager announces
// itself (_NET_SUPPORTING_WM_CHECK on the root window), and always false in builds without X11.
bool OnBareX(void* sdlWindow);

}  // namespace qb::tool

#endif  // QB_TOOLS_BARE_X_H
