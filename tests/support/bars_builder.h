#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace soundpeel::fixture {

// Raw archive bytes with things put at exact offsets: for shapes that no
// well-formed archive has (tags off the 4-byte grid, names that run to the
// end, flag bytes past the end).
class Bytes {
public:
    explicit Bytes(std::size_t size, char fill = 0) : bytes_(size, fill) {}
    Bytes& put(std::size_t offset, std::string_view bytes);
    Bytes& putByte(std::size_t offset, unsigned char value);
    const std::string& str() const { return bytes_; }

private:
    std::string bytes_;
};

struct Entry {
    std::string name;
    std::size_t sliceSize = 64;  // the BWAV block, tag included
    bool flagged = false;        // name behind the flag byte 1, at offset 80
};

struct Slice {
    std::size_t offset;
    std::size_t size;
};

struct Archive {
    std::string bytes;
    std::vector<Slice> slices;  // one per BWAV block, in order
    std::string slice(std::size_t i) const { return bytes.substr(slices[i].offset, slices[i].size); }
};

// A well-formed archive: a 16-byte header, one AMTA block per entry holding
// its name, then one BWAV block per entry. Payload bytes are pseudo-random
// (seeded) and never form a tag on the 4-byte grid. Slice sizes other than
// the last are rounded up to a multiple of 4, as tags sit on that grid.
Archive buildArchive(const std::vector<Entry>& entries, std::uint32_t seed = 1);

// Appends `size` payload bytes to `out`: pseudo-random, no tag on the grid
// (assuming `out` ends on it).
void appendPayload(std::string& out, std::size_t size, std::uint64_t& state);

void writeFile(const std::string& path, std::string_view bytes);
std::string readFile(const std::string& path);

}  // namespace soundpeel::fixture
