#include "archive_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace soundpeel {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

ArchiveBuffer::~ArchiveBuffer() { release(); }

void ArchiveBuffer::release() {
    if (data_) ::munmap(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
}

std::optional<std::span<char>> ArchiveBuffer::take(std::int64_t size, Platform& platform) {
    if (size == 0) return std::span<char>();
    const auto wanted = static_cast<std::uint64_t>(size);
    if (wanted <= capacity_) return std::span<char>(data_, wanted);

    release();
    // Memory that could not be measured is not taken: a run that is not told
    // how much there is must not risk being killed for touching too much.
    std::uint64_t available = 0;
    if (wanted > SIZE_MAX / 2 || platform.availableMemory(available) || wanted > available) return std::nullopt;
    const std::size_t capacity = (wanted + kHugePage - 1) / kHugePage * kHugePage;
    // Huge pages only back whole, aligned 2 MiB ranges: map one page more
    // and trim the ends so the buffer starts on such a boundary.
    void* map = ::mmap(nullptr, capacity + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return std::nullopt;
    char* const base = static_cast<char*>(map);
    const std::size_t head = (kHugePage - reinterpret_cast<std::uintptr_t>(base) % kHugePage) % kHugePage;
    if (head > 0) ::munmap(base, head);
    ::munmap(base + head + capacity, kHugePage - head);
    data_ = base + head;
    capacity_ = capacity;
    ::madvise(data_, capacity_, MADV_HUGEPAGE);
    return std::span<char>(data_, wanted);
}

}  // namespace soundpeel
