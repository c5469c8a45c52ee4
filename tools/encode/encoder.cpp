// SPDX-License-Identifier: MIT
#include "encoder.h"

#include "framecoder.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace zirn {

namespace {

// One frame on its way through the workers. The images are shared with the
// neighbouring jobs: each frame is coded against the previous input.
struct Job {
	std::shared_ptr<const Bytes> previous; // null for the first frame
	std::shared_ptr<const Bytes> image;
	// Instead of the two images, a change of the previous image.
	std::unique_ptr<const FrameChange> change;
	EncodedRecord record;
	bool keyframe = false;
	bool done = false;
	std::exception_ptr error;
};

unsigned threadCount(unsigned asked) {
	if (asked > 0) {
		return asked;
	}
	return std::max(1u, std::thread::hardware_concurrency());
}

// As many of `threads` as the memory lets code a frame at once; at least one.
unsigned threadsWithin(unsigned threads, const EncoderSettings &s) {
	if (s.maxMemory == 0) {
		return threads;
	}
	const uint64_t frameBytes = std::max<uint64_t>(
	    uint64_t(s.width) * uint64_t(s.codedHeight) * BYTES_PER_PIXEL_CODED, 1);
	return unsigned(std::clamp<uint64_t>(s.maxMemory / frameBytes, 1, threads));
}

// A change is kept as its rectangles while it covers at most 1 / SMALL_SHARE
// of the frame; a larger one is coded whole, with every record type. Tiny
// frames are always coded whole.
constexpr uint64_t SMALL_SHARE = 4;
constexpr size_t SMALLEST_CHANGED_FRAME = 1024;

Bytes partOf(const Bytes &image, int width, const Rect &area) {
	Bytes part(size_t(area.width) * area.height);
	for (uint32_t y = 0; y < area.height; ++y) {
		const auto row = image.begin() + ptrdiff_t((size_t(area.y + y)) * size_t(width) + area.x);
		std::copy_n(row, area.width, part.begin() + ptrdiff_t(size_t(y) * area.width));
	}
	return part;
}

} // namespace

struct MovieEncoder::Impl {
	EncoderSettings settings;
	Sink sink;
	size_t maxInFlight;

	std::mutex mutex;
	std::condition_variable workReady; // a job to code, or stopping
	std::condition_variable jobDone;
	std::deque<std::shared_ptr<Job>> todo;    // not yet taken by a worker
	std::deque<std::shared_ptr<Job>> pending; // every unfinished job in frame order
	bool stopping = false;
	std::vector<std::thread> workers;

	// The image pushed last, shared with the jobs that code against it;
	// changed in place by pushChanged once no job holds it.
	std::shared_ptr<Bytes> lastImage;
	Palette lastPalette{};
	bool first = true;
	uint32_t sinceKeyframe = 0; // frames since the last keyframe began

	Impl(const EncoderSettings &s, Sink out) : settings(s), sink(std::move(out)) {
		const unsigned n = threadsWithin(threadCount(s.threads), s);
		// Enough frames queued that no worker waits while the oldest is coded.
		maxInFlight = size_t(n) * 2;
		for (unsigned i = 0; i < n; ++i) {
			workers.emplace_back([this] { work(); });
		}
	}

	~Impl() {
		{
			std::lock_guard<std::mutex> lock(mutex);
			stopping = true;
		}
		workReady.notify_all();
		for (std::thread &t : workers) {
			t.join();
		}
	}

	void work() {
		for (;;) {
			std::shared_ptr<Job> job;
			{
				std::unique_lock<std::mutex> lock(mutex);
				workReady.wait(lock, [this] { return stopping || !todo.empty(); });
				// Stopping before finish (the sink threw, say): what is
				// still queued is dropped.
				if (stopping) {
					return;
				}
				job = todo.front();
				todo.pop_front();
			}
			code(*job);
			{
				std::lock_guard<std::mutex> lock(mutex);
				job->done = true;
			}
			jobDone.notify_all();
		}
	}

	void code(Job &job) {
		try {
			CodedFrame f =
			    job.keyframe  ? codeKeyframe(*job.image, bufferBytes(), settings.effort)
			    : job.change ? codeChangedFrame(*job.change, settings.width, settings.codedHeight,
			                                    settings.effort)
			                 : codeFrame(job.previous.get(), *job.image, settings.width,
			                             settings.codedHeight, settings.effort);
			job.record.hasFrame = !f.repeat;
			job.record.type = f.type;
			job.record.payload = std::move(f.payload);
		} catch (...) {
			job.error = std::current_exception();
		}
	}

	uint64_t bufferBytes() const {
		const uint64_t coded = uint64_t(settings.width) * uint64_t(settings.codedHeight);
		return std::max(settings.bufferBytes, coded);
	}

	// Hands the finished jobs at the front to the sink, in frame order,
	// waiting until no more than `keep` remain unfinished.
	void deliver(size_t keep) {
		for (;;) {
			std::shared_ptr<Job> job;
			{
				std::unique_lock<std::mutex> lock(mutex);
				if (pending.empty()) {
					return;
				}
				if (!pending.front()->done) {
					if (pending.size() <= keep) {
						return;
					}
					jobDone.wait(lock, [this] { return pending.front()->done; });
				}
				job = pending.front();
				pending.pop_front();
			}
			if (job->error) {
				std::rethrow_exception(job->error);
			}
			// Coded images are no longer needed once delivered.
			job->previous.reset();
			job->image.reset();
			job->change.reset();
			sink(job->record);
		}
	}

	void push(Bytes image, const Palette &palette) {
		const size_t size = size_t(settings.width) * size_t(settings.codedHeight);
		assert(image.size() == size);
		(void)size;
		auto job = std::make_shared<Job>();
		job->keyframe = keyframeDue();
		sinceKeyframe = job->keyframe || first ? 1 : sinceKeyframe + 1;
		job->previous = lastImage;
		lastImage = std::make_shared<Bytes>(std::move(image));
		job->image = lastImage;
		queue(job, palette);
	}

	void pushChanged(const Bytes &image, const std::vector<Rect> &changed, const Palette &palette) {
		assert(!first && image.size() == lastImage->size());
		const uint32_t width = uint32_t(settings.width), height = uint32_t(settings.codedHeight);
		auto change = std::make_unique<FrameChange>();
		uint64_t held = 0;
		for (const Rect &r : changed) {
			const Rect inside = clipped(r, width, height);
			if (!inside.empty()) {
				const Rect area = heldArea(inside, settings.width, settings.codedHeight);
				change->parts.push_back({inside, area, {}, {}});
				held += area.area();
			}
		}
		if (held * SMALL_SHARE > image.size() || image.size() < SMALLEST_CHANGED_FRAME ||
		    keyframeDue()) {
			push(image, palette);
			return;
		}
		for (FrameChange::Part &p : change->parts) {
			p.previous = partOf(*lastImage, settings.width, p.held);
			p.image = partOf(image, settings.width, p.held);
		}
		// The image pushed last becomes this one: in place, unless a job
		// still codes against it.
		if (lastImage.use_count() > 1) {
			lastImage = std::make_shared<Bytes>(*lastImage);
		}
		for (const FrameChange::Part &p : change->parts) {
			copyArea(image, *lastImage, width, p.changed);
		}
		auto job = std::make_shared<Job>();
		job->change = std::move(change);
		++sinceKeyframe;
		queue(job, palette);
	}

	// The first frame needs no keyframe: nothing comes before it.
	bool keyframeDue() const {
		return !first && settings.keyframeInterval > 0 && sinceKeyframe >= settings.keyframeInterval;
	}

	void queue(const std::shared_ptr<Job> &job, const Palette &palette) {
		job->record.hasPalette = first || palette != lastPalette;
		job->record.palette = palette;
		lastPalette = palette;
		first = false;
		{
			std::lock_guard<std::mutex> lock(mutex);
			pending.push_back(job);
			todo.push_back(job);
		}
		workReady.notify_one();
		deliver(maxInFlight - 1);
	}

	void repeat() {
		assert(!first);
		auto job = std::make_shared<Job>();
		job->done = true; // hasFrame and hasPalette false: the image again
		++sinceKeyframe;
		{
			std::lock_guard<std::mutex> lock(mutex);
			pending.push_back(job);
		}
		deliver(maxInFlight - 1);
	}
};

MovieEncoder::MovieEncoder(const EncoderSettings &settings, Sink sink)
    : impl(std::make_unique<Impl>(settings, std::move(sink))) {
	assert(settings.width > 0 && settings.codedHeight >= 0);
}

MovieEncoder::~MovieEncoder() = default;

void MovieEncoder::push(Bytes image, const Palette &palette) { impl->push(std::move(image), palette); }

void MovieEncoder::pushChanged(const Bytes &image, const std::vector<Rect> &changed,
                               const Palette &palette) {
	impl->pushChanged(image, changed, palette);
}

void MovieEncoder::repeat() { impl->repeat(); }

void MovieEncoder::finish() { impl->deliver(0); }

} // namespace zirn
