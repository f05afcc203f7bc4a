#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/platform.h"

namespace soundpeel::fixture {

// An archive held in memory, read as a file would be; the bytes must outlive
// it. With a bad byte, a read from it fails (EIO) and a read across it
// gives the bytes before it, while the bytes after it read as ever (a bad
// sector).
class BytesArchive final : public ArchiveReader {
public:
    explicit BytesArchive(std::string_view bytes, std::uint64_t badByte = UINT64_MAX)
        : bytes_(bytes), badByte_(badByte) {}

    std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }

    std::error_code readAt(std::span<char> into, std::uint64_t offset, std::size_t& got) const override {
        got = offset >= bytes_.size() ? 0 : std::min<std::size_t>(into.size(), bytes_.size() - offset);
        if (offset <= badByte_ && badByte_ < offset + got) got = static_cast<std::size_t>(badByte_ - offset);
        if (got == 0 && offset == badByte_) return std::make_error_code(std::errc::io_error);
        if (got > 0) std::memcpy(into.data(), bytes_.data() + offset, got);
        return {};
    }

private:
    std::string_view bytes_;
    std::uint64_t badByte_;
};

}  // namespace soundpeel::fixture
