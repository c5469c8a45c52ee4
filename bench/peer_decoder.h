// SPDX-License-Identifier: MIT
#ifndef ZIRN_BENCH_PEER_DECODER_H
#define ZIRN_BENCH_PEER_DECODER_H

// ffmpeg's decoders of other palettised codecs, for the benchmarks to set the
// block decoder beside: a clip's packets are read into memory once, then
// decoded in order on one thread, as often as the benchmark asks.

#include <string>
#include <vector>

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;

namespace zirnbench {

class PeerClip {
public:
	// Reads every packet of the first video stream of the file; error()
	// says why when it could not.
	explicit PeerClip(const std::string &path);
	~PeerClip();
	PeerClip(const PeerClip &) = delete;
	PeerClip &operator=(const PeerClip &) = delete;

	bool ok() const { return error_.empty(); }
	const std::string &error() const { return error_; }
	int width() const;
	int height() const;
	size_t frames() const { return packets.size(); }
	// The codec's name in ffmpeg, "smc" or "zmbv".
	std::string codecName() const;

	// Decodes every packet from the first, as a player starting the clip
	// would. Returns false, with error() set, when the decoder fails.
	bool decodeAll();

private:
	std::string error_;
	AVCodecParameters *params = nullptr;
	std::vector<AVPacket *> packets;
	AVCodecContext *decoder = nullptr;
	AVFrame *frame = nullptr;
};

} // namespace zirnbench

#endif
