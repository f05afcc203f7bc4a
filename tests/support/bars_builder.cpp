/*
 * Builds archives in memory for the tests and moves bytes to and from files. buildArchive writes a
 * 16-byte header, one AMTA block per entry and then the BWAV slices in the same order, recording
 * each slice's offset and size. Contents depend only on entries and seed, so a failure repeats.
 */
#include "bars_builder.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace soundpeel::fixture {
namespace {

std::size_t roundUp4(std::size_t n) { return (n + 3) / 4 * 4; }

std::uint64_t nextRandom(std::uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// The name starts at byte 72, or 80 when flagged, and its zero comes before the padding: "a" gives
// 72 + 1 + 1 = 74, padded to 76.
void appendAmtaBlock(std::string& out, const Entry& entry) {
    std::string block(72, '\0');
    block.replace(0, 4, "AMTA");
    if (entry.flagged) block += std::string("\x01\0\0\0\0\0\0\0", 8);
    block += entry.name;
    block += '\0';
    block.resize(roundUp4(block.size()), '\0');
    out += block;
}

}  // namespace

// Overwrites in place and never grows the buffer; returns itself so calls can be chained.
Bytes& Bytes::put(std::size_t offset, std::string_view bytes) {
    if (offset + bytes.size() > bytes_.size()) throw std::out_of_range("put past the end");
    std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
    return *this;
}

Bytes& Bytes::putByte(std::size_t offset, unsigned char value) {
    return put(offset, std::string(1, static_cast<char>(value)));
}

void appendPayload(std::string& out, std::size_t size, std::uint64_t& state) {
    const std::size_t start = out.size();
    out.resize(start + size);
    for (std::size_t i = start; i < out.size(); i += 8) {
        const std::uint64_t r = nextRandom(state);
        // The last step may be short: 12 bytes take 8, then 4.
        std::memcpy(out.data() + i, &r, std::min<std::size_t>(8, out.size() - i));
    }
    // Break any tag that chance made on the grid.
    for (std::size_t i = start; i + 4 <= out.size(); i += 4)
        if (out.compare(i, 4, "BWAV") == 0 || out.compare(i, 4, "AMTA") == 0) out[i] = 'x';
}

Archive buildArchive(const std::vector<Entry>& entries, std::uint32_t seed) {
    Archive archive;
    std::string& out = archive.bytes;
    out = std::string("BARS\0\0\0\0\xfe\xff\x01\x01\0\0\0\0", 16);
    for (const Entry& entry : entries) appendAmtaBlock(out, entry);
    // A zero state would yield zeros for ever; a 32-bit seed cannot clear the constant's upper
    // half.
    std::uint64_t state = 0x9e3779b97f4a7c15ULL ^ seed;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const bool last = i + 1 == entries.size();
        // Rounding keeps the next tag on the 4-byte grid: 65 becomes 68, but stays 65 in the last
        // slice.
        const std::size_t size = last ? entries[i].sliceSize : roundUp4(entries[i].sliceSize);
        if (size < 4) throw std::invalid_argument("a slice holds at least its tag");
        archive.slices.push_back({out.size(), size});
        out += "BWAV";
        appendPayload(out, size - 4, state);
    }
    return archive;
}

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as empty.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace soundpeel::fixture
