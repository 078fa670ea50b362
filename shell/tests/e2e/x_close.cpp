// Asks the top-level window with the given title to close, as a window manager's close button
// does (WM_DELETE_WINDOW). Exit 0 when a window was found and asked.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Searches the window tree depth-first from root. Each child is checked before its own subtree,
// and the first window whose WM_NAME equals title exactly is returned. The result is 0 when
// nothing matches or XQueryTree fails.
Window find_by_name(Display* dpy, Window root, const std::string& title) {
    Window parent, *children = nullptr;
    unsigned int count = 0;
    // XQueryTree writes the tree's root back into the local copy of root; after this only the
    // children list is used.
    if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return 0;
    // Ties the children list to XFree, so it is freed on every return, including a match found
    // deep in the recursion.
    std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);
    for (unsigned int i = 0; i < count; ++i) {
        char* name = nullptr;
        if (XFetchName(dpy, children[i], &name) && name) {
            bool match = title == name;
            XFree(name);
            if (match) return children[i];
        }
        if (Window w = find_by_name(dpy, children[i], title)) return w;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit codes: 2 for bad usage, 3 when no display opens, 1 when no window matches, 0 once the
    // message is sent.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <window title>\n", argv[0]);
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 3;
    std::unique_ptr<Display, int (*)(Display*)> display(dpy, XCloseDisplay);
    Window w = find_by_name(dpy, DefaultRootWindow(dpy), argv[1]);
    if (!w) return 1;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    // A WM_PROTOCOLS client message with format 32 carries WM_DELETE_WINDOW and a timestamp in its
    // long fields, as a window manager sends it.
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    // XSync pushes the request to the server before the display is closed on return.
    XSync(dpy, False);
    return 0;
}
