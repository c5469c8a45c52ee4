// xwin: look at a window on $DISPLAY from the command line.
//   xwin size TITLE           print the window's width and height
//   xwin grab TITLE OUT.ppm   save its pixels (convert OUT.ppm OUT.png)
//   xwin close TITLE          close it as a user would
// Each command waits up to 10 s for a mapped window of that title.

#include "cli.h"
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

} // namespace

int main(int argc, char *argv[]) {
	CLI::App app{"Looks at a window on $DISPLAY, found by its title.", "xwin"};
	app.require_subcommand(1);
	std::string title, out;
	CLI::App *sizeCommand = app.add_subcommand("size", "print the window's width and height");
	CLI::App *grabCommand = app.add_subcommand("grab", "save its pixels as a PPM image");
	CLI::App *closeCommand = app.add_subcommand("close", "close it as a user would");
	for (CLI::App *command : {sizeCommand, grabCommand, closeCommand}) {
		command->add_option("TITLE", title, "the window's title")->required();
	}
	grabCommand->add_option("OUT", out, "the image to write, e.g. OUT.ppm")->required();
	if (const auto status = zirn::cli::parseCommandLine(app, argc, argv)) {
		return *status;
	}

	const char *display = getenv("DISPLAY");
	xwin::Connection x(display ? display : "");
	if (!x.ok()) {
		fprintf(stderr, "xwin: cannot open display '%s'\n", display ? display : "");
		return 1;
	}
	const xwin::WindowId win = waitForWindow(x, title);
	if (!win) {
		fprintf(stderr, "xwin: no window titled '%s'\n", title.c_str());
		return 1;
	}
	if (sizeCommand->parsed()) {
		int w, h;
		if (!x.size(win, w, h)) {
			return 1;
		}
		printf("%d %d\n", w, h);
		return 0;
	}
	if (grabCommand->parsed()) {
		xwin::Image img;
		if (!x.grab(win, img) || !xwin::writePpm(img, out)) {
			fprintf(stderr, "xwin: could not grab the window into '%s'\n", out.c_str());
			return 1;
		}
		return 0;
	}
	return x.sendDelete(win) ? 0 : 1;
}
