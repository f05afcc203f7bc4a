#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform.h"

namespace soundpeel::fixture {

// An archive held in memory, read as a file would be; the bytes must outlive
// it.
class BytesArchive final : public ArchiveReader {
public:
    explicit BytesArchive(std::string_view bytes) : bytes_(bytes) {}

    std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }

    std::error_code readAt(std::span<char> into, std::uint64_t offset, std::size_t& got) const override {
        got = offset >= bytes_.size() ? 0 : std::min<std::size_t>(into.size(), bytes_.size() - offset);
        if (got > 0) std::memcpy(into.data(), bytes_.data() + offset, got);
        return {};
    }

private:
    std::string_view bytes_;
};

}  // namespace soundpeel::fixture
