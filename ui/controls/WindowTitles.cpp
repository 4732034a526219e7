// WM_NAME in the locale's character set, written through the X library that Qt's X11 platform
// uses.
#include "WindowTitles.h"

#include <cstring>
#include <langinfo.h>

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

// Last: the X headers define macros (None, Bool, Status) that Qt's headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace strovix {
namespace {

Display* XDisplay() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

bool LocaleIsUtf8() {
    const char* codeset = nl_langinfo(CODESET);
    return std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0;
}

// UTF8_STRING, which the X library decodes into any reader's locale; compound text in the
// program's single-byte set would read right only to a reader in that same set.
void SetWmName(Display* display, Window window, const QString& title) {
    QByteArray utf8 = title.toUtf8();
    bool ascii = true;
    for (char c : utf8)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return; // Qt's STRING is right
    char* list[] = {utf8.data()};
    XTextProperty property{};
    if (Xutf8TextListToTextProperty(display, list, 1, XUTF8StringStyle, &property) < 0 ||
        !property.value)
        return;
    XSetWMName(display, window, &property);
    XFree(property.value);
    XFlush(display);
}

// Qt titles its client leader, a hidden window that groups the application's windows, with the
// application's display name.
void SetLeaderName(Display* display, Window window) {
    static Window done = 0;
    const Atom leaderAtom = XInternAtom(display, "WM_CLIENT_LEADER", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, leaderAtom, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) != Success)
        return;
    Window leader = 0;
    if (data && type == XA_WINDOW && format == 32 && count == 1)
        leader = *reinterpret_cast<Window*>(data);
    if (data) XFree(data);
    if (leader && leader != done) {
        SetWmName(display, leader, QGuiApplication::applicationDisplayName());
        done = leader;
    }
}

class TitleWatch : public QObject {
  public:
    using QObject::QObject;

  protected:
    // Qt has written its own WM_NAME before either event arrives: a window is shown (made and
    // titled, not yet mapped) or its title changes.
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Show && event->type() != QEvent::WindowTitleChange)
            return false;
        auto* widget = qobject_cast<QWidget*>(object);
        if (!widget || !widget->isWindow() || !widget->internalWinId() || LocaleIsUtf8())
            return false;
        QWindow* window = widget->windowHandle();
        Display* display = XDisplay();
        if (!window || !window->handle() || !display) return false;
        const Window id = static_cast<Window>(widget->internalWinId());
        SetWmName(display, id, window->title());
        SetLeaderName(display, id);
        return false;
    }
};

} // namespace

void KeepWmNamesReadable() {
    static TitleWatch* watch = nullptr;
    if (watch || !qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb") || !XDisplay())
        return;
    watch = new TitleWatch(qGuiApp);
    qGuiApp->installEventFilter(watch);
}

} // namespace strovix
