// SPDX-License-Identifier: MIT
#include "xwin.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <string>

namespace xwin {

namespace {

Display *display(void *p) { return static_cast<Display *>(p); }

// The window may vanish between two requests (the player ends); X errors are
// then failed requests, not the end of the test process.
int ignoreError(Display *, XErrorEvent *) { return 0; }

std::string nameOf(Display *dpy, Window win) {
	char *name = nullptr;
	if (!XFetchName(dpy, win, &name) || !name) {
		return "";
	}
	std::string title = name;
	// Xlib allocated the name, so it is copied into the string first and then released with XFree.
	XFree(name);
	return title;
}

// The whole title, or only its start.
struct TitleMatch {
	std::string text;
	bool prefix;
	bool operator()(const std::string &title) const {
		// A title shorter than the prefix compares unequal, so it needs no length check.
		return prefix ? title.compare(0, text.size(), text) == 0 : title == text;
	}
};

bool hasTitle(Display *dpy, Window win, const TitleMatch &match) {
	const std::string title = nameOf(dpy, win);
	// A window without a title never matches, not even an empty prefix.
	return !title.empty() && match(title);
}

bool isViewable(Display *dpy, Window win) {
	XWindowAttributes attrs;
	// IsViewable means that the window and all its ancestors are mapped, so one that is created
	// but not yet shown is passed over.
	return XGetWindowAttributes(dpy, win, &attrs) && attrs.map_state == IsViewable;
}

// Searches depth first, since a window manager may put a program's window inside a frame of its
// own. A child that does not match still has its subtree searched; one that vanishes meanwhile
// fails XQueryTree and counts as empty.
Window findBelow(Display *dpy, Window parent, const TitleMatch &title) {
	Window root, up, *children = nullptr;
	unsigned count = 0;
	if (!XQueryTree(dpy, parent, &root, &up, &children, &count)) {
		return 0;
	}
	Window found = 0;
	for (unsigned i = 0; i < count && !found; ++i) {
		if (hasTitle(dpy, children[i], title) && isViewable(dpy, children[i])) {
			found = children[i];
		} else {
			found = findBelow(dpy, children[i], title);
		}
	}
	if (children) {
		XFree(children);
	}
	return found;
}

// One channel of a true-colour pixel, scaled to 0..255.
uint8_t channel(unsigned long pixel, unsigned long mask) {
	// Without this check a zero mask would never end the shift loop below.
	if (!mask) {
		return 0;
	}
	int shift = 0;
	while (!((mask >> shift) & 1)) {
		++shift;
	}
	// For the mask 0xF800 shift is 11 and max is 31, so the pixel 0x8000 gives 16 * 255 / 31 =
	// 131.
	const unsigned long max = mask >> shift;
	return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

} // namespace

Connection::Connection(const std::string &name) {
	// The handler is process-wide, so it covers every connection and stays in place after this one
	// closes.
	XSetErrorHandler(ignoreError);
	dpy = XOpenDisplay(name.c_str());
}

Connection::~Connection() {
	if (dpy) {
		XCloseDisplay(display(dpy));
	}
}

WindowId Connection::findByTitle(const std::string &title) {
	Display *d = display(dpy);
	// DefaultRootWindow reads the Display structure itself, so the connection must be ok() before
	// any search.
	return findBelow(d, DefaultRootWindow(d), {title, false});
}

WindowId Connection::findByTitlePrefix(const std::string &prefix) {
	Display *d = display(dpy);
	return findBelow(d, DefaultRootWindow(d), {prefix, true});
}

std::string Connection::title(WindowId win) { return nameOf(display(dpy), win); }

bool Connection::size(WindowId win, int &width, int &height) {
	XWindowAttributes attrs;
	if (!XGetWindowAttributes(display(dpy), win, &attrs)) {
		return false;
	}
	width = attrs.width;
	height = attrs.height;
	return true;
}

bool Connection::grab(WindowId win, Image &out) {
	int width, height;
	if (!size(win, width, height)) {
		return false;
	}
	// The size came from an earlier request, so the window may have gone or shrunk since;
	// XGetImage then returns null.
	XImage *img = XGetImage(display(dpy), win, 0, 0, unsigned(width), unsigned(height), AllPlanes,
	                        ZPixmap);
	if (!img) {
		return false;
	}
	out.width = width;
	out.height = height;
	out.rgb.resize(size_t(width) * height * 3);
	for (int y = 0; y < height; ++y) {
		for (int x = 0; x < width; ++x) {
			const unsigned long p = XGetPixel(img, x, y);
			uint8_t *dst = out.rgb.data() + 3 * (size_t(y) * width + x);
			dst[0] = channel(p, img->red_mask);
			dst[1] = channel(p, img->green_mask);
			dst[2] = channel(p, img->blue_mask);
		}
	}
	XDestroyImage(img);
	return true;
}

bool Connection::sendDelete(WindowId win) {
	Display *d = display(dpy);
	XEvent ev{};
	ev.xclient.type = ClientMessage;
	ev.xclient.window = win;
	ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
	ev.xclient.format = 32;
	ev.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
	ev.xclient.data.l[1] = CurrentTime;
	const bool sent = XSendEvent(d, win, False, NoEventMask, &ev) != 0;
	// XSendEvent only queues the request. XSync sends it and waits until the server has handled
	// it, so the event is out even if the caller makes no further X call.
	XSync(d, False);
	return sent;
}

} // namespace xwin
