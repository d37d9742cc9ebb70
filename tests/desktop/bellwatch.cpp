// Prints "ready" once it listens, then "bell" for every bell rung on the display ($DISPLAY),
// each line flushed at once: how the desktop test hears the program's beeps on a machine
// without a sound card, where they fall back to the display's bell.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdio>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "bellwatch: cannot open the display\n");
        return 1;
    }
    int opcode = 0;
    int eventBase = 0;
    int errorBase = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &eventBase, &errorBase, &major, &minor)) {
        std::fprintf(stderr, "bellwatch: the display has no XKB\n");
        return 1;
    }
    XkbSelectEvents(display, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == eventBase &&
            reinterpret_cast<XkbEvent*>(&event)->any.xkb_type == XkbBellNotify) {
            const XkbBellNotifyEvent& bell = reinterpret_cast<XkbEvent*>(&event)->bell;
            char* name = bell.name != None ? XGetAtomName(display, bell.name) : nullptr;
            std::printf("bell %s %d %d\n", name ? name : "-", bell.percent, bell.event_only);
            std::fflush(stdout);
        }
    }
}
