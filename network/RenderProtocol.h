#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class FractionListener;
class MySocket;
class SocketShouldAbortCallback;

// The TCP exchange between a master and one slave (version 6), as encode and decode functions over
// MySocket. Integers are big-endian, a u64 is its low then its high 32-bit word, strings end with a
// zero byte, film values travel as raw native-order floats. Every function passes the abort callback
// to each blocking operation and throws MySocketExcep on a socket or protocol error.
//
// One connection: S handshake, M echo; S version, M answer (0 accepted, 1 refused); S description;
// M render parameters; S scene status (0: send the scene); M packed scene (u64 count, bytes) after a
// 0 status; then S frames (code 2) and M codes (3: upload a final frame and close).
namespace RenderProtocol
{

// Opens a render connection and a UDP discovery request.
constexpr int32_t HANDSHAKE_VALUE = 0x7A6E3B91;
constexpr int32_t PROTOCOL_VERSION = 6;
constexpr int32_t VERSION_ACCEPTED = 0;
constexpr int32_t VERSION_REFUSED = 1;
constexpr int DEFAULT_MASTER_PORT = 7777;
constexpr size_t MAX_DESCRIPTION_LENGTH = 4000;
constexpr uint32_t MAX_FRAME_DIMENSION = 100000;
// The most layers a frame header may name, whatever the film's own count.
constexpr uint64_t MAX_FRAME_LAYERS = 1024;
// Slave k (counting from 1) of a listener renders with the listener's seed + k * SLAVE_SEED_STRIDE, far
// beyond the seeds of any machine's render threads.
constexpr uint32_t SLAVE_SEED_STRIDE = 65536;
// Bytes of a frame that is read and dropped are taken in pieces of this size.
constexpr size_t DISCARD_CHUNK_BYTES = 64 * 1024;
// The largest magnitude of a frame value: far beyond any sum of real samples, and small enough that
// adding frames cannot make the film's floats overflow.
constexpr float MAX_FRAME_VALUE = 1e30f;

// A frame's pixels may take FRAME_TIME_MARGIN_S plus their size at MIN_FRAME_RATE (bytes per second) to
// arrive once the master has given them a receive buffer; a slower frame is dropped with its
// connection, so slow uploads cannot hold the buffers for hours. A slave allows the master as long
// (beyond its stall time-out) to take a frame, since the master may be waiting for a buffer.
constexpr double MIN_FRAME_RATE = 1024.0 * 1024.0;
constexpr double FRAME_TIME_MARGIN_S = 60.0;

// Bytes of the header that follows a frame's code.
constexpr size_t FRAME_HEADER_BYTES = 24;

// Codes of the render phase.
constexpr int32_t CODE_KEEP_ALIVE = 1;  // both directions; no effect
constexpr int32_t CODE_FRAME = 2;       // slave to master
constexpr int32_t CODE_FINAL_FRAME = 3; // master to slave

// Scene status of the slave.
constexpr int32_t SCENE_NEEDED = 0;
constexpr int32_t SCENE_PRESENT = 1;

struct RenderParameters
{
	uint32_t scene_id; // CRC-32 of the packed scene
	uint32_t seed;
	uint32_t width; // final picture size
	uint32_t height;
	uint32_t super_sample_factor;
};

struct FrameHeader
{
	uint64_t samples; // added since the previous frame of the connection
	uint64_t layers;
	uint32_t width; // of each layer's buffer, margins included
	uint32_t height;
};

// The seed of the slave_index-th slave (1 for the first) of a listener started with base_seed.
inline uint32_t slaveSeed(uint32_t base_seed, uint32_t slave_index)
{
	return base_seed + slave_index * SLAVE_SEED_STRIDE;
}

// Steps 1 and 2 from the slave: write the handshake, read the echo ("Invalid hello response"); write
// the version, read the answer ("Server doesn't accept protocol.").
void slaveHandshake(MySocket& socket, SocketShouldAbortCallback* abort);
// The master's side of the same: "protocol error." for a wrong handshake (nothing is written back);
// otherwise echoes it, reads the version and answers. Returns whether the version was accepted; the
// exchange goes on either way.
bool masterHandshake(MySocket& socket, SocketShouldAbortCallback* abort);

void writeRenderParameters(MySocket& socket, const RenderParameters& p, SocketShouldAbortCallback* abort);
RenderParameters readRenderParameters(MySocket& socket, SocketShouldAbortCallback* abort);

// The u64 byte count, then the bytes.
void writePackedScene(MySocket& socket, const std::vector<unsigned char>& bytes, SocketShouldAbortCallback* abort);

// Number of floats and bytes of a frame's block, in 64 bits (layers x height x width x 3).
uint64_t frameValueCount(const FrameHeader& h);
uint64_t frameByteCount(const FrameHeader& h);

// The whole-frame time of a frame of the given bytes: margin_s plus the bytes at min_rate.
inline double wholeFrameSeconds(uint64_t bytes, double margin_s, double min_rate)
{
	return margin_s + (double)bytes / min_rate;
}

// Whether a header passes the size test: width and height at most MAX_FRAME_DIMENSION, layers at most
// min(layer_limit, MAX_FRAME_LAYERS).
bool frameSizeAcceptable(const FrameHeader& h, uint64_t layer_limit);

// The whole frame: code 2, the header, then frameValueCount(h) floats from values; listener (may be null)
// hears of every piece of the values sent.
void writeFrame(MySocket& socket, const FrameHeader& h, const float* values, SocketShouldAbortCallback* abort,
                FractionListener* listener = nullptr);
// The header that follows a code 2.
FrameHeader readFrameHeader(MySocket& socket, SocketShouldAbortCallback* abort);

// Reads and drops n bytes in DISCARD_CHUNK_BYTES pieces, allocating nothing beyond one piece; listener
// (may be null) hears of every piece received.
void discardBytes(MySocket& socket, uint64_t n, SocketShouldAbortCallback* abort, FractionListener* listener = nullptr);

// Why the XYZ values of one layer (num_pixels x 3 floats) cannot be film, or "" when they can: a value
// that is not finite, a magnitude over MAX_FRAME_VALUE, or a channel whose sum over the layer is
// negative (single pixels may be: the negative lobes of a splat filter).
std::string frameValuesProblem(const float* values, size_t num_pixels);

} // namespace RenderProtocol
