/*
 * Gets a name's stem from the scan's buffer or, failing that, from the file, and hands it out only
 * if it matches what the scan recorded.
 */
#include "archive/name_reader.h"

namespace soundpeel {

std::error_code NameReader::stemOf(const EntryName& name, std::string_view& stem) {
    stem = name.inArchive() ? std::string_view() : EntryName::kMadeUpStem;
    if (!name.inArchive() || name.length == 0) return {};
    const auto held = scanned_.held(archive_, name.at, name.length);
    // Held bytes are complete, so firstMissing is set to the name's end, which passes the check
    // below.
    const ReadBuffer::Bytes read =
        held ? ReadBuffer::Bytes{*held, name.at + name.length} : buffer_.read(archive_, name.at, name.length, kAhead);
    const std::int64_t end = name.at + name.length;
    if (read.firstMissing < end) return std::make_error_code(std::errc::io_error);
    stem = {read.bytes.data(), read.bytes.size()};
    // A read that gives every byte can still give changed ones.
    if (EntryName::seenOf(stem) != name.seen) {
        stem = {};
        return std::make_error_code(std::errc::io_error);
    }
    return {};
}

std::string NameReader::textOf(const EntryName& name) {
    std::string_view stem;
    if (stemOf(name, stem)) stem = {};
    return name.text(stem);
}

}  // namespace soundpeel
