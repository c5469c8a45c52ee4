#include "encoded_movie.h"

#include "container.h"
#include "error.h"

namespace zirn {

EncodedMovie::EncodedMovie(const std::string &path, const Settings &settings)
    : output(path, settings.flags, settings.ticks, settings.width, settings.height),
      coded((settings.flags & (FLAG_INTERLACED | FLAG_DOUBLE_HEIGHT)) ? settings.height >> 1
                                                                     : settings.height) {
	EncoderSettings coding;
	coding.width = settings.width;
	coding.codedHeight = coded;
	coding.effort = settings.effort;
	coding.threads = settings.threads;
	coding.maxMemory = settings.maxMemory;
	// The sink may run on an encoder thread: an error there is kept and
	// thrown on this one.
	encoder = std::make_unique<MovieEncoder>(coding, [this](const EncodedRecord &record) {
		std::lock_guard<std::mutex> hold(sinkErrorLock);
		if (sinkError) {
			return;
		}
		try {
			output.record(record);
		} catch (...) {
			sinkError = std::current_exception();
		}
	});
}

EncodedMovie::~EncodedMovie() = default;

void EncodedMovie::rethrowSinkError() {
	std::lock_guard<std::mutex> hold(sinkErrorLock);
	if (sinkError) {
		std::rethrow_exception(sinkError);
	}
}

void EncodedMovie::push(Bytes image, const Palette &palette) {
	if (pushed == MovieOutput::MAX_FRAMES) {
		fail(output.path(), "would have more than 65535 frames, the most a movie holds");
	}
	encoder->push(std::move(image), palette);
	++pushed;
	rethrowSinkError();
}

void EncodedMovie::finish() {
	encoder->finish();
	rethrowSinkError();
	output.finish();
}

} // namespace zirn
