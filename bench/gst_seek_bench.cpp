// SPDX-License-Identifier: MIT
// Seeks through zirndec as a player makes them: a paused pipeline
// (filesrc ! zirndec ! fakesink), a flushing, accurate seek to a random
// frame, timed until the frame is there (the pipeline prerolled again).
//   zirn-bench-gst-seek PLUGIN_DIR MOVIE [SEEKS]
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

// Each state change is awaited with gst_element_get_state, because both the move to PAUSED and a
// flushing seek finish asynchronously. A time runs from the seek call until that wait returns, and
// the sorted times give the figures printed at the end. Exit status 2 means bad usage, 1 a
// pipeline that was not built, did not preroll or gave no duration.
int main(int argc, char **argv) {
	if (argc < 3) {
		fprintf(stderr, "usage: zirn-bench-gst-seek PLUGIN_DIR MOVIE [SEEKS]\n");
		return 2;
	}
	// Set before gst_init, which scans this path for plugins; later, zirndec would not be found
	// there.
	setenv("GST_PLUGIN_PATH", argv[1], 1);
	gst_init(nullptr, nullptr);
	const int seeks = argc > 3 ? atoi(argv[3]) : 200;
	const std::string description =
	    std::string("filesrc location=\"") + argv[2] + "\" ! zirndec ! fakesink sync=false";
	GError *error = nullptr;
	GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
	if (!pipeline) {
		fprintf(stderr, "zirn-bench-gst-seek: %s\n", error ? error->message : "no pipeline");
		return 1;
	}
	gst_element_set_state(pipeline, GST_STATE_PAUSED);
	if (gst_element_get_state(pipeline, nullptr, nullptr, 30 * GST_SECOND) !=
	    GST_STATE_CHANGE_SUCCESS) {
		fprintf(stderr, "zirn-bench-gst-seek: the pipeline did not preroll\n");
		return 1;
	}
	gint64 frames = 0;
	if (!gst_element_query_duration(pipeline, GST_FORMAT_TIME, &frames) || frames <= 0) {
		fprintf(stderr, "zirn-bench-gst-seek: no duration\n");
		return 1;
	}
	// From nanoseconds to 40 ms frames: a 10 s movie gives 10000000000 / 40000000 = 250.
	frames /= 40 * GST_MSECOND;
	// The fixed seed repeats the same targets in every run over the same movie.
	std::mt19937 random(1);
	std::vector<double> ms;
	for (int i = 0; i < seeks; ++i) {
		const gint64 frame = gint64(random() % uint64_t(frames));
		const auto start = std::chrono::steady_clock::now();
		gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
		                        GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
		                        frame * 40 * GST_MSECOND);
		// The seek can return before its frame is decoded, so this wait belongs inside the timed
		// span.
		gst_element_get_state(pipeline, nullptr, nullptr, 30 * GST_SECOND);
		ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
		                                                       start)
		                 .count());
	}
	std::sort(ms.begin(), ms.end());
	printf("%d seeks over %lld frames: median %.2f ms, 90th %.2f ms, worst %.2f ms\n", seeks,
	       static_cast<long long>(frames), ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
	gst_element_set_state(pipeline, GST_STATE_NULL);
	gst_object_unref(pipeline);
	return 0;
}
