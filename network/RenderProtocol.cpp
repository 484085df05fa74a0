/*
 * Defines the byte sequence that a slave and a master exchange over a socket: handshake, render
 * parameters, packed scene and frames. Fields carry no tags, so each reader must take them in the
 * order and with the types its writer uses, and a change to one side needs the same change to the
 * other. The abort callback goes into each socket call, so a transfer can be interrupted at any of
 * them.
 */
#include "network/RenderProtocol.h"

#include "utils/MySocket.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace RenderProtocol
{

// The slave writes first and the master reads first. If both began with a read, each would wait
// for the other.
void slaveHandshake(MySocket& socket, SocketShouldAbortCallback* abort)
{
	socket.writeInt32(HANDSHAKE_VALUE, abort);
	if(socket.readInt32(abort) != HANDSHAKE_VALUE)
		throw MySocketExcep("Invalid hello response");
	socket.writeInt32(PROTOCOL_VERSION, abort);
	if(socket.readInt32(abort) != VERSION_ACCEPTED)
		throw MySocketExcep("Server doesn't accept protocol.");
}

bool masterHandshake(MySocket& socket, SocketShouldAbortCallback* abort)
{
	if(socket.readInt32(abort) != HANDSHAKE_VALUE)
		throw MySocketExcep("protocol error.");
	socket.writeInt32(HANDSHAKE_VALUE, abort);
	const bool accepted = socket.readInt32(abort) == PROTOCOL_VERSION;
	// The answer is sent even on a refusal, so that slaveHandshake can throw its own error. The
	// master gets false rather than an exception.
	socket.writeInt32(accepted ? VERSION_ACCEPTED : VERSION_REFUSED, abort);
	return accepted;
}

void writeRenderParameters(MySocket& socket, const RenderParameters& p, SocketShouldAbortCallback* abort)
{
	socket.writeUInt32(p.scene_id, abort);
	socket.writeUInt32(p.seed, abort);
	socket.writeUInt32(p.width, abort);
	socket.writeUInt32(p.height, abort);
	socket.writeUInt32(p.super_sample_factor, abort);
}

RenderParameters readRenderParameters(MySocket& socket, SocketShouldAbortCallback* abort)
{
	RenderParameters p;
	p.scene_id = socket.readUInt32(abort);
	p.seed = socket.readUInt32(abort);
	p.width = socket.readUInt32(abort);
	p.height = socket.readUInt32(abort);
	p.super_sample_factor = socket.readUInt32(abort);
	return p;
}

void writePackedScene(MySocket& socket, const std::vector<unsigned char>& bytes, SocketShouldAbortCallback* abort)
{
	// The length goes first, so an empty scene is sent as a bare count of 0.
	socket.writeUInt64(bytes.size(), abort);
	if(!bytes.empty())
		socket.write(bytes.data(), bytes.size(), abort);
}

uint64_t frameValueCount(const FrameHeader& h)
{
	// Three floats per pixel and layer: 2 layers of 640 x 480 give 1843200 values, or 7372800
	// bytes. The product can wrap for huge sizes, so check a received header with
	// frameSizeAcceptable first.
	return h.layers * (uint64_t)h.width * (uint64_t)h.height * 3;
}

uint64_t frameByteCount(const FrameHeader& h)
{
	return frameValueCount(h) * sizeof(float);
}

bool frameSizeAcceptable(const FrameHeader& h, uint64_t layer_limit)
{
	// The limits are inclusive and sizes of 0 pass. The caller's layer_limit can only tighten
	// MAX_FRAME_LAYERS, not raise it.
	return h.width <= MAX_FRAME_DIMENSION && h.height <= MAX_FRAME_DIMENSION &&
	       h.layers <= std::min(layer_limit, MAX_FRAME_LAYERS);
}

void writeFrame(MySocket& socket, const FrameHeader& h, const float* values, SocketShouldAbortCallback* abort,
                FractionListener* listener)
{
	// readFrameHeader does not read this code. The receiver must take it off the stream before
	// calling that function.
	socket.writeInt32(CODE_FRAME, abort);
	socket.writeUInt64(h.samples, abort);
	socket.writeUInt64(h.layers, abort);
	socket.writeUInt32(h.width, abort);
	socket.writeUInt32(h.height, abort);
	const uint64_t n = frameByteCount(h);
	if(n > 0)
		socket.write(values, (size_t)n, listener, abort);
}

FrameHeader readFrameHeader(MySocket& socket, SocketShouldAbortCallback* abort)
{
	FrameHeader h;
	h.samples = socket.readUInt64(abort);
	h.layers = socket.readUInt64(abort);
	h.width = socket.readUInt32(abort);
	h.height = socket.readUInt32(abort);
	return h;
}

// Reads and drops n bytes, so that the next read starts at the following message. The buffer is
// reused, so memory use stays at one chunk however large n is.
void discardBytes(MySocket& socket, uint64_t n, SocketShouldAbortCallback* abort, FractionListener* listener)
{
	if(n == 0)
		return;
	const size_t chunk = (size_t)std::min<uint64_t>(n, DISCARD_CHUNK_BYTES);
	const std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunk]);
	while(n > 0)
	{
		const size_t k = (size_t)std::min<uint64_t>(n, chunk);
		socket.readTo(buffer.get(), k, listener, abort);
		n -= k;
	}
}

std::string frameValuesProblem(const float* values, size_t num_pixels)
{
	double sum[3] = {0, 0, 0}, magnitude[3] = {0, 0, 0};
	for(size_t i = 0; i < num_pixels * 3; ++i)
	{
		const float v = values[i];
		// This test is needed besides the magnitude test, because a comparison with NaN is false
		// and would let it through.
		if(!std::isfinite(v))
			return "it holds values that are not finite";
		if(std::fabs(v) > MAX_FRAME_VALUE)
			return "it holds values of magnitude over " + doubleToStringScientific(MAX_FRAME_VALUE, 0);
		sum[i % 3] += v;
		magnitude[i % 3] += std::fabs(v);
	}
	// Single negative values are allowed; only a channel's sum counts, with a tolerance for
	// rounding. Values 1 and -1.1 sum to -0.1, below -1e-6 * 2.1, and are refused. With no pixels
	// the sums are 0 and no problem is reported.
	for(int c = 0; c < 3; ++c)
		if(sum[c] < -1e-6 * magnitude[c])
			return "the sum of its values is negative";
	return "";
}

} // namespace RenderProtocol
