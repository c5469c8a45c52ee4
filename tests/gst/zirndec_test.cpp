// SPDX-License-Identifier: MIT
// zirndec in GStreamer, found by GST_PLUGIN_PATH in the build: its caps and
// timestamps, its frames against `zirn frames --format rgb24` byte for byte
// in every output format and from pulling and pushing sources, exact
// seeks, and damaged movies and random bytes that end in warnings or errors.
#include "imagefiles.h"
#include "runtool.h"
#include "testsupport.h"

#include <gst/app/gstappsink.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

// GLib allocates a block when it is loaded and keeps it to the end: not a
// leak of the element's. GLib has no frame pointers: only the slow unwinder
// sees that the block comes from the loader.
extern "C" const char *__lsan_default_suppressions() { return "leak:_dl_init\n"; }
extern "C" const char *__asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

using zirn::Bytes;
namespace fs = std::filesystem;

constexpr GstClockTime FRAME = 40 * GST_MSECOND;

// The plugin as built, in a registry of the test's own.
void initGst() {
	static std::once_flag once;
	std::call_once(once, [] {
		static zirntest::TempDir registry;
		setenv("GST_PLUGIN_PATH", PLUGIN_DIR, 1);
		setenv("GST_REGISTRY", registry.file("registry.bin").c_str(), 1);
		// Plugins scanned in this process: the sanitizers' runtime is in it.
		setenv("GST_REGISTRY_FORK", "no", 1);
		gst_init(nullptr, nullptr);
	});
}

// A movie and the frames `zirn frames --format rgb24` takes out of it.
struct Movie {
	std::string path;
	uint32_t width = 0, height = 0;
	std::vector<Bytes> frames;
};

Movie reference(const zirntest::TempDir &dir, const std::string &path, uint32_t w, uint32_t h) {
	Movie m{path, w, h, {}};
	const zirntest::ToolRun run =
	    zirntest::runZirn(dir.path(), {"frames", path, "--format", "rgb24", "-o", "-"});
	EXPECT_EQ(run.exitStatus, 0) << run.err;
	const size_t size = size_t(w) * h * 3;
	for (size_t at = 0; at + size <= run.out.size(); at += size) {
		m.frames.emplace_back(run.out.begin() + long(at), run.out.begin() + long(at + size));
	}
	return m;
}

// The demo movie (block frames, palette changes, 150 frames of 320 x 200),
// and a small one whose rows are no multiple of 4 bytes in any format.
class Movies : public ::testing::Test {
protected:
	static void SetUpTestSuite() {
		initGst();
		dir = new zirntest::TempDir;
		EXPECT_EQ(zirntest::runZirn(dir->path(), {"demo", "-o", "demo.zirn"}).exitStatus, 0);
		demo = new Movie(reference(*dir, dir->file("demo.zirn"), 320, 200));
		std::vector<Bytes> images;
		for (int i = 0; i < 6; ++i) {
			images.push_back(zirntest::pattern(13 * 7, 7 + i, 3 * i));
		}
		EXPECT_TRUE(zirn::writeSimpleMovie(dir->file("odd.zirn"), 13, 7,
		                                   zirntest::distinctPalette(), images));
		odd = new Movie(reference(*dir, dir->file("odd.zirn"), 13, 7));
	}
	static void TearDownTestSuite() {
		delete demo;
		delete odd;
		delete dir;
	}
	static zirntest::TempDir *dir;
	static Movie *demo, *odd;
};
zirntest::TempDir *Movies::dir;
Movie *Movies::demo, *Movies::odd;

// The RGB bytes of a buffer of the given RGB caps, without row padding.
Bytes rgbOf(GstBuffer *buffer, GstCaps *caps) {
	GstVideoInfo info;
	EXPECT_TRUE(gst_video_info_from_caps(&info, caps));
	EXPECT_EQ(GST_VIDEO_INFO_FORMAT(&info), GST_VIDEO_FORMAT_RGB);
	GstVideoFrame frame;
	if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
		ADD_FAILURE() << "cannot map a buffer";
		return {};
	}
	Bytes rgb;
	const auto *data = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
	for (int y = 0; y < GST_VIDEO_INFO_HEIGHT(&info); ++y) {
		const uint8_t *row = data + size_t(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
		rgb.insert(rgb.end(), row, row + size_t(GST_VIDEO_INFO_WIDTH(&info)) * 3);
	}
	gst_video_frame_unmap(&frame);
	return rgb;
}

struct Pulled {
	std::vector<Bytes> frames;
	std::vector<GstClockTime> pts, durations;
	std::vector<bool> discont;
	bool eos = false;
};

Pulled pullUntilEos(GstHarness *h) {
	Pulled p;
	GstBuffer *buffer = nullptr;
	while ((p.eos = gst_harness_pull_until_eos(h, &buffer)) && buffer) {
		GstCaps *caps = gst_pad_get_current_caps(h->sinkpad);
		p.frames.push_back(rgbOf(buffer, caps));
		gst_caps_unref(caps);
		p.pts.push_back(GST_BUFFER_PTS(buffer));
		p.durations.push_back(GST_BUFFER_DURATION(buffer));
		p.discont.push_back(GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT));
		gst_buffer_unref(buffer);
	}
	return p;
}

// The caps zirndec (named d in the harness's pipeline) settled on.
GstStructure *decoderCaps(GstHarness *h) {
	GstElement *d = gst_bin_get_by_name(GST_BIN(h->element), "d");
	GstPad *src = gst_element_get_static_pad(d, "src");
	GstCaps *caps = gst_pad_get_current_caps(src);
	GstStructure *s = caps ? gst_structure_copy(gst_caps_get_structure(caps, 0)) : nullptr;
	if (caps) {
		gst_caps_unref(caps);
	}
	gst_object_unref(src);
	gst_object_unref(d);
	return s;
}

void pushFile(GstHarness *h, const std::string &path) {
	const std::string bytes = zirntest::readFile(path);
	gst_harness_set_src_caps_str(h, "video/x-zirn");
	std::mt19937 random(7);
	for (size_t at = 0; at < bytes.size();) {
		const size_t n = std::min(bytes.size() - at, size_t(1 + random() % 9000));
		GstBuffer *b = gst_buffer_new_memdup(bytes.data() + at, n);
		gst_harness_push(h, b);
		at += n;
	}
	gst_harness_push_event(h, gst_event_new_eos());
}

struct OutputCase {
	const char *name;
	const char *format;   // what zirndec is made to give
	bool push;            // bytes pushed to it rather than pulled by it
};

void PrintTo(const OutputCase &c, std::ostream *os) { *os << c.name; }

class EveryFrame : public Movies, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(EveryFrame, EqualsZirnFramesWithItsTimestamp) {
	const OutputCase &c = GetParam();
	for (const Movie *m : {demo, odd}) {
		SCOPED_TRACE(m->path);
		const std::string tail = std::string("zirndec name=d ! video/x-raw,format=") + c.format +
		                         " ! videoconvert ! capsfilter caps=video/x-raw,format=RGB";
		GstHarness *h = gst_harness_new_parse(
		    (c.push ? tail : "filesrc location=" + m->path + " ! " + tail).c_str());
		gst_harness_play(h);
		if (c.push) {
			pushFile(h, m->path);
		}
		const Pulled p = pullUntilEos(h);
		EXPECT_TRUE(p.eos);
		ASSERT_EQ(p.frames.size(), m->frames.size());
		for (size_t n = 0; n < p.frames.size(); ++n) {
			ASSERT_EQ(p.frames[n], m->frames[n]) << "frame " << n;
			EXPECT_EQ(p.pts[n], n * FRAME);
			EXPECT_EQ(p.durations[n], FRAME);
		}
		GstStructure *s = decoderCaps(h);
		ASSERT_NE(s, nullptr);
		int width = 0, height = 0, num = 0, den = 0;
		EXPECT_TRUE(gst_structure_get_int(s, "width", &width));
		EXPECT_TRUE(gst_structure_get_int(s, "height", &height));
		EXPECT_TRUE(gst_structure_get_fraction(s, "framerate", &num, &den));
		EXPECT_EQ(uint32_t(width), m->width);
		EXPECT_EQ(uint32_t(height), m->height);
		EXPECT_EQ(num, 25);
		EXPECT_EQ(den, 1);
		EXPECT_STREQ(gst_structure_get_string(s, "format"), c.format);
		gst_structure_free(s);
		// Pulled or pushed, the duration is the header's; only pulled can seek.
		GstElement *d = gst_bin_get_by_name(GST_BIN(h->element), "d");
		gint64 duration = -1;
		EXPECT_TRUE(gst_element_query_duration(d, GST_FORMAT_TIME, &duration));
		EXPECT_EQ(duration, gint64(m->frames.size() * FRAME));
		GstQuery *seeking = gst_query_new_seeking(GST_FORMAT_TIME);
		EXPECT_TRUE(gst_element_query(d, seeking));
		gboolean seekable = !c.push;
		gst_query_parse_seeking(seeking, nullptr, &seekable, nullptr, nullptr);
		EXPECT_EQ(bool(seekable), !c.push);
		gst_query_unref(seeking);
		if (c.push) {
			EXPECT_FALSE(gst_element_seek_simple(d, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0));
		}
		gst_object_unref(d);
		gst_harness_teardown(h);
	}
}

INSTANTIATE_TEST_SUITE_P(
    Formats, EveryFrame,
    ::testing::Values(OutputCase{"RGB8P", "RGB8P", false}, OutputCase{"RGB", "RGB", false},
                      OutputCase{"BGRx", "BGRx", false}, OutputCase{"RGBx", "RGBx", false},
                      OutputCase{"RGB8P_pushed", "RGB8P", true},
                      OutputCase{"RGB_pushed", "RGB", true}),
    [](const ::testing::TestParamInfo<OutputCase> &i) { return std::string(i.param.name); });

// Without a filter zirndec gives its own 8-bit frames with their palette.
TEST_F(Movies, GivesPalettisedFramesWhenDownstreamTakesAnything) {
	GstHarness *h = gst_harness_new_parse(("filesrc location=" + odd->path + " ! zirndec name=d").c_str());
	gst_harness_play(h);
	GstBuffer *first = gst_harness_pull(h);
	ASSERT_NE(first, nullptr);
	gst_buffer_unref(first);
	GstStructure *s = decoderCaps(h);
	ASSERT_NE(s, nullptr);
	EXPECT_STREQ(gst_structure_get_string(s, "format"), "RGB8P");
	gst_structure_free(s);
	gst_harness_teardown(h);
}

// A seek to a time shows the frame on screen at that time, first, and then
// the frames after it; past the end there is nothing but the end.
TEST_F(Movies, ASeekToAnyFrameGivesThatFrame) {
	std::mt19937 random(2024);
	std::vector<uint32_t> targets = {0, uint32_t(demo->frames.size() - 1)};
	for (int i = 0; i < 4; ++i) {
		targets.push_back(uint32_t(random() % demo->frames.size()));
	}
	for (uint32_t target : targets) {
		SCOPED_TRACE("frame " + std::to_string(target));
		GstHarness *h = gst_harness_new_parse(
		    ("filesrc location=" + demo->path + " ! zirndec ! capsfilter caps=video/x-raw,format=RGB").c_str());
		gst_harness_play(h);
		const GstClockTime at = target * FRAME + 17 * GST_MSECOND;
		ASSERT_TRUE(gst_harness_push_upstream_event(
		    h, gst_event_new_seek(1.0, GST_FORMAT_TIME,
		                          GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
		                          GST_SEEK_TYPE_SET, gint64(at), GST_SEEK_TYPE_NONE, -1)));
		const Pulled p = pullUntilEos(h);
		ASSERT_TRUE(p.eos);
		// Frames sent before the seek came first; the seek's begin with a
		// discontinuity.
		size_t first = p.frames.size();
		for (size_t i = 0; i < p.frames.size(); ++i) {
			if (p.discont[i]) {
				first = i;
			}
		}
		ASSERT_LT(first, p.frames.size());
		ASSERT_EQ(p.frames.size() - first, demo->frames.size() - target);
		for (size_t i = first; i < p.frames.size(); ++i) {
			const size_t n = target + (i - first);
			ASSERT_EQ(p.pts[i], n * FRAME);
			ASSERT_EQ(p.frames[i], demo->frames[n]) << "frame " << n;
		}
		gst_harness_teardown(h);
	}
}

// What a player does: seeks forward and back while paused, and asks where
// it is and how long the movie is.
TEST_F(Movies, SeeksBackAndForthWhilePausedAndAnswersPositionAndDuration) {
	GstElement *pipeline = gst_parse_launch(
	    ("filesrc location=" + demo->path +
	     " ! zirndec name=d ! video/x-raw,format=RGB ! appsink name=out sync=false")
	        .c_str(),
	    nullptr);
	ASSERT_NE(pipeline, nullptr);
	GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
	ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
	ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND),
	          GST_STATE_CHANGE_SUCCESS);
	gint64 duration = -1, frames = -1;
	EXPECT_TRUE(gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration));
	EXPECT_EQ(duration, gint64(demo->frames.size() * FRAME));
	GstElement *d = gst_bin_get_by_name(GST_BIN(pipeline), "d");
	EXPECT_TRUE(gst_element_query_duration(d, GST_FORMAT_DEFAULT, &frames));
	EXPECT_EQ(frames, gint64(demo->frames.size()));
	GstQuery *seeking = gst_query_new_seeking(GST_FORMAT_TIME);
	EXPECT_TRUE(gst_element_query(pipeline, seeking));
	gboolean seekable = FALSE;
	gst_query_parse_seeking(seeking, nullptr, &seekable, nullptr, nullptr);
	EXPECT_TRUE(seekable);
	gst_query_unref(seeking);

	for (uint32_t target : {120u, 3u, 149u, 64u, 0u}) {
		SCOPED_TRACE("frame " + std::to_string(target));
		ASSERT_TRUE(gst_element_seek_simple(
		    pipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
		    gint64(target * FRAME)));
		ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND),
		          GST_STATE_CHANGE_SUCCESS);
		GstSample *sample = gst_app_sink_pull_preroll(GST_APP_SINK(sink));
		ASSERT_NE(sample, nullptr);
		GstBuffer *buffer = gst_sample_get_buffer(sample);
		EXPECT_EQ(GST_BUFFER_PTS(buffer), target * FRAME);
		EXPECT_EQ(rgbOf(buffer, gst_sample_get_caps(sample)), demo->frames[target]);
		gst_sample_unref(sample);
		gint64 position = -1;
		EXPECT_TRUE(gst_element_query_position(pipeline, GST_FORMAT_TIME, &position));
		EXPECT_EQ(position, gint64(target * FRAME));
	}
	gst_element_set_state(pipeline, GST_STATE_NULL);
	gst_object_unref(d);
	gst_object_unref(sink);
	gst_object_unref(pipeline);
}

// ---- Damage ----

struct Outcome {
	bool ended = false; // EOS or an error, within the time allowed
	bool eos = false;
	std::vector<std::string> warnings, errors; // message, then debug text
	uint64_t frames = 0;
};

// Runs the pipeline to its end; its sink, named out, counts the frames.
Outcome run(const std::string &description) {
	Outcome o;
	GError *error = nullptr;
	GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
	if (!pipeline) {
		ADD_FAILURE() << description << ": " << (error ? error->message : "?");
		g_clear_error(&error);
		return o;
	}
	GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
	g_object_set(sink, "signal-handoffs", TRUE, nullptr);
	g_signal_connect(sink, "handoff",
	                 G_CALLBACK(+[](GstElement *, GstBuffer *, GstPad *, gpointer count) {
		                 ++*static_cast<uint64_t *>(count);
	                 }),
	                 &o.frames);
	GstBus *bus = gst_element_get_bus(pipeline);
	gst_element_set_state(pipeline, GST_STATE_PLAYING);
	for (;;) {
		GstMessage *m = gst_bus_timed_pop_filtered(
		    bus, 20 * GST_SECOND,
		    GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
		if (!m) {
			break;
		}
		if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) {
			o.ended = o.eos = true;
		} else {
			GError *e = nullptr;
			gchar *debug = nullptr;
			const bool isError = GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR;
			if (isError) {
				gst_message_parse_error(m, &e, &debug);
			} else {
				gst_message_parse_warning(m, &e, &debug);
			}
			(isError ? o.errors : o.warnings)
			    .push_back(std::string(e->message) + " / " + (debug ? debug : ""));
			g_clear_error(&e);
			g_free(debug);
			o.ended = isError;
		}
		gst_message_unref(m);
		if (o.ended) {
			break;
		}
	}
	gst_element_set_state(pipeline, GST_STATE_NULL);
	gst_object_unref(bus);
	gst_object_unref(sink);
	gst_object_unref(pipeline);
	return o;
}

std::string pulled(const std::string &path) {
	return "filesrc location=" + path + " ! zirndec ! fakesink name=out";
}
std::string pushed(const std::string &path) {
	return "filesrc location=" + path + " ! queue ! zirndec ! fakesink name=out";
}

bool mentions(const std::vector<std::string> &lines, const std::string &word) {
	for (const std::string &l : lines) {
		if (l.find(word) != std::string::npos) {
			return true;
		}
	}
	return false;
}

// A movie cut short shows the frames zirn frames shows, and says in zirn check's
// words what is wrong, whether it is pulled or pushed.
TEST_F(Movies, ACutMoviePlaysWhatItHoldsAndWarns) {
	const std::string cut = dir->file("cut.zirn");
	fs::copy_file(demo->path, cut, fs::copy_options::overwrite_existing);
	fs::resize_file(cut, fs::file_size(cut) / 2);
	const Movie shown = reference(*dir, cut, demo->width, demo->height);
	for (const std::string &pipeline : {pulled(cut), pushed(cut)}) {
		SCOPED_TRACE(pipeline);
		const Outcome o = run(pipeline);
		EXPECT_TRUE(o.eos);
		EXPECT_TRUE(o.errors.empty());
		EXPECT_EQ(o.frames, shown.frames.size());
		EXPECT_TRUE(mentions(o.warnings, "file-ends-inside-record")) << testing::PrintToString(o.warnings);
	}
}

// Every seed of the fuzzers, movies and other bytes alike, and random bytes
// with and without the magic: each run ends, with an error for what is no
// movie, and a warning or an error wherever `zirn check` finds a problem.
TEST_F(Movies, FuzzSeedsAndRandomBytesEndInWarningsOrErrors) {
	zirntest::TempDir seeds;
	const zirntest::ToolRun made = zirntest::runProgram(SEED_WRITER, seeds.path(), {seeds.path()});
	ASSERT_EQ(made.exitStatus, 0) << made.err;
	std::mt19937 random(99);
	for (int i = 0; i < 4; ++i) {
		Bytes noise(1 + random() % 5000);
		for (uint8_t &b : noise) {
			b = uint8_t(random());
		}
		if (i % 2) {
			std::copy_n("ZIRN", 4, noise.begin());
		}
		zirntest::writeFile(seeds.file("random-" + std::to_string(i)), noise);
	}
	// The player's seeds are movies (infocheck has the same ones); block and
	// zlib hold bare frame payloads: bytes that are no movie.
	std::vector<std::string> files;
	for (const char *target : {"player", "block", "zlib", "."}) {
		for (const auto &entry : fs::directory_iterator(fs::path(seeds.path()) / target)) {
			if (entry.is_regular_file()) {
				files.push_back(entry.path().string());
			}
		}
	}
	ASSERT_GT(files.size(), 20u);
	for (const std::string &file : files) {
		SCOPED_TRACE(file);
		const bool isMovie = zirntest::readFile(file).rfind("ZIRN", 0) == 0;
		const int check = zirntest::runZirn(seeds.path(), {"check", file}).exitStatus;
		for (const std::string &pipeline : {pulled(file), pushed(file)}) {
			const Outcome o = run(pipeline);
			EXPECT_TRUE(o.ended) << pipeline;
			if (!isMovie) {
				EXPECT_FALSE(o.errors.empty()) << pipeline;
			}
			if (check != 0) {
				EXPECT_FALSE(o.warnings.empty() && o.errors.empty()) << pipeline;
			}
		}
	}
}

} // namespace
