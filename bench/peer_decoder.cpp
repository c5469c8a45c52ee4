// SPDX-License-Identifier: MIT
#include "peer_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace zirnbench {

namespace {

// A code that av_strerror does not know still gives a generic text.
std::string avError(int code) {
	char text[AV_ERROR_MAX_STRING_SIZE] = {};
	av_strerror(code, text, sizeof(text));
	return text;
}

} // namespace

// Demuxes the whole file up front, so that decodeAll() times no file reading. The demuxer is
// closed before the decoder is opened. After an early return the members not yet reached are still
// null, which the destructor's free calls accept.
PeerClip::PeerClip(const std::string &path) {
	AVFormatContext *format = nullptr;
	int status = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
	if (status < 0) {
		error_ = "cannot open '" + path + "': " + avError(status);
		return;
	}
	status = avformat_find_stream_info(format, nullptr);
	// A failed probe is passed on as the stream number, so the one test below catches both
	// failures: stream numbers start at 0 and errors are negative.
	const int stream =
	    status < 0 ? status : av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
	if (stream < 0) {
		error_ = "no video stream in '" + path + "': " + avError(stream);
		avformat_close_input(&format);
		return;
	}
	// A copy, because codecpar belongs to the demuxer and goes when that is closed.
	params = avcodec_parameters_alloc();
	avcodec_parameters_copy(params, format->streams[stream]->codecpar);
	for (AVPacket *p = av_packet_alloc(); av_read_frame(format, p) >= 0; p = av_packet_alloc()) {
		if (p->stream_index == stream) {
			// The vector now owns the packet, and the destructor frees it.
			packets.push_back(p);
		} else {
			av_packet_free(&p);
		}
	}
	avformat_close_input(&format);

	const AVCodec *codec = avcodec_find_decoder(params->codec_id);
	decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
	frame = av_frame_alloc();
	if (!decoder || !frame) {
		error_ = "no decoder for '" + path + "'";
		return;
	}
	avcodec_parameters_to_context(decoder, params);
	// One thread also rules out frame threading, whose delay would hold back the last frames and
	// fail the count in decodeAll().
	decoder->thread_count = 1;
	status = avcodec_open2(decoder, codec, nullptr);
	if (status < 0) {
		error_ = "cannot open the decoder for '" + path + "': " + avError(status);
	}
}

PeerClip::~PeerClip() {
	for (AVPacket *&p : packets) {
		av_packet_free(&p);
	}
	av_frame_free(&frame);
	avcodec_free_context(&decoder);
	avcodec_parameters_free(&params);
}

int PeerClip::width() const { return params ? params->width : 0; }
int PeerClip::height() const { return params ? params->height : 0; }

std::string PeerClip::codecName() const { return params ? avcodec_get_name(params->codec_id) : ""; }

// Call only when ok() held after construction, since the decoder is used untested. The flush drops
// the state of an earlier pass. No drain packet is sent, so a decoder that still holds a frame
// after the last packet fails the count.
bool PeerClip::decodeAll() {
	avcodec_flush_buffers(decoder);
	size_t received = 0;
	for (AVPacket *p : packets) {
		int status = avcodec_send_packet(decoder, p);
		// Frames are taken until the decoder asks for more input with EAGAIN, the normal way out.
		// A failed send skips the loop and leaves its own code for the test below.
		while (status >= 0) {
			status = avcodec_receive_frame(decoder, frame);
			if (status >= 0) {
				++received;
				av_frame_unref(frame);
			}
		}
		if (status != AVERROR(EAGAIN)) {
			error_ = "decoding failed: " + avError(status);
			return false;
		}
	}
	// A decoder that drops frames would be timed on less work.
	if (received != packets.size()) {
		error_ = "the decoder gave " + std::to_string(received) + " frames of " +
		         std::to_string(packets.size());
		return false;
	}
	return true;
}

} // namespace zirnbench
