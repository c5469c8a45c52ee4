// SPDX-License-Identifier: MIT
#ifndef ZIRN_XWIN_H
#define ZIRN_XWIN_H

// A few X11 operations for looking at a real window from outside, as a user
// would: find it by its title, read its size and pixels, ask it to close.
// X11's own headers stay inside xwin.cpp.

#include <cstdint>
#include <string>
#include <vector>

namespace xwin {

using WindowId = unsigned long;

// A grabbed window: 8-bit red, green, blue per pixel, row-major.
struct Image {
	int width = 0;
	int height = 0;
	std::vector<uint8_t> rgb;

	const uint8_t *at(int x, int y) const { return rgb.data() + 3 * (size_t(y) * width + x); }
};

class Connection {
public:
	// Connects to the X display named, e.g. ":3".
	explicit Connection(const std::string &display);
	~Connection();
	Connection(const Connection &) = delete;
	Connection &operator=(const Connection &) = delete;

	bool ok() const { return dpy != nullptr; }
	// A mapped window whose WM_NAME is title, or 0 when there is none.
	WindowId findByTitle(const std::string &title);
	// A mapped window whose WM_NAME starts with prefix, or 0.
	WindowId findByTitlePrefix(const std::string &prefix);
	// Its WM_NAME, "" when it has none or has gone.
	std::string title(WindowId win);
	bool size(WindowId win, int &width, int &height);
	// False when the window could not be read, e.g. because it has gone.
	bool grab(WindowId win, Image &out);
	// What the window manager sends when the user closes a window.
	bool sendDelete(WindowId win);

private:
	void *dpy = nullptr;
};

} // namespace xwin

#endif
