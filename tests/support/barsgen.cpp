// Writes a synthetic archive: barsgen OUT.bars NAME[:SLICE_BYTES[:flagged]]...
#include <charconv>
#include <iostream>
#include <string>
#include <vector>

#include "bars_builder.h"

using soundpeel::fixture::Entry;

namespace {

// Splits at the first colon, so a name can't hold one. "a:128:flagged" gives name "a" and size
// 128, and leaves ":flagged" to match; plain "a" keeps the default size. "a:" fails because
// from_chars finds no digit, and "a:12x" because "x" is left over.
bool parseEntry(std::string_view text, Entry& entry) {
    const auto colon = text.find(':');
    entry.name = std::string(text.substr(0, colon));
    if (colon == std::string_view::npos) return true;
    std::string_view rest = text.substr(colon + 1);
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), entry.sliceSize);
    if (ec != std::errc{}) return false;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    entry.flagged = rest == ":flagged";
    return rest.empty() || entry.flagged;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cout << "usage: barsgen OUT.bars NAME[:SLICE_BYTES[:flagged]]...\n";
        return 2;
    }
    std::vector<Entry> entries;
    for (int i = 2; i < argc; ++i) {
        Entry entry;
        if (!parseEntry(argv[i], entry)) {
            std::cout << "barsgen: bad entry " << argv[i] << '\n';
            return 2;
        }
        entries.push_back(entry);
    }
    // Reached only once every entry has parsed, so a bad one leaves no output behind. With no
    // entries at all, an archive is still built and written.
    soundpeel::fixture::writeFile(argv[1], soundpeel::fixture::buildArchive(entries).bytes);
    return 0;
}
