// xwin: look at a window on $DISPLAY from the command line.
//   xwin size TITLE           print the window's width and height
//   xwin grab TITLE OUT.ppm   save its pixels (convert OUT.ppm OUT.png)
//   xwin close TITLE          close it as a user would
// Each command waits up to 10 s for a mapped window of that title.

#include "xwin.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

xwin::WindowId waitForWindow(xwin::Connection &x, const std::string &title) {
	for (int i = 0; i < 500; ++i) {
		if (const xwin::WindowId win = x.findByTitle(title)) {
			return win;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return 0;
}

int usage() {
	fprintf(stderr, "usage: xwin size TITLE | xwin grab TITLE OUT.ppm | xwin close TITLE\n");
	return 2;
}

} // namespace

int main(int argc, char *argv[]) {
	if (argc < 3) {
		return usage();
	}
	const std::string command = argv[1];
	const char *display = getenv("DISPLAY");
	xwin::Connection x(display ? display : "");
	if (!x.ok()) {
		fprintf(stderr, "xwin: cannot open display '%s'\n", display ? display : "");
		return 1;
	}
	const xwin::WindowId win = waitForWindow(x, argv[2]);
	if (!win) {
		fprintf(stderr, "xwin: no window titled '%s'\n", argv[2]);
		return 1;
	}
	if (command == "size") {
		int w, h;
		if (!x.size(win, w, h)) {
			return 1;
		}
		printf("%d %d\n", w, h);
		return 0;
	}
	if (command == "grab" && argc == 4) {
		xwin::Image img;
		if (!x.grab(win, img) || !xwin::writePpm(img, argv[3])) {
			fprintf(stderr, "xwin: could not grab the window into '%s'\n", argv[3]);
			return 1;
		}
		return 0;
	}
	if (command == "close") {
		return x.sendDelete(win) ? 0 : 1;
	}
	return usage();
}
