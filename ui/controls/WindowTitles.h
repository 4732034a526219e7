// The window titles that X window managers of the older kind read (WM_NAME), in a locale that is
// not UTF-8.
#pragma once

namespace strovix {

// Qt 6 hands the X library every window title in UTF-8, whatever the locale, so in a single-byte
// locale (or the C locale) the WM_NAME property holds UTF-8 under another character set's label.
// From now on, on X11 and in a locale that is not UTF-8, each top-level window's WM_NAME (and
// that of the application's client leader) is written again, as UTF8_STRING, when the window is
// shown or its title changes. Nothing changes in a UTF-8 locale, nor for _NET_WM_NAME.
void KeepWmNamesReadable();

} // namespace strovix
