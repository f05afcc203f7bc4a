#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "interrupts/stop.h"
#include "main/report.h"

namespace soundpeel {

// The lines of an archive's folder step, held back while those of the
// archives before it are still to come: a few lines, each no longer than a
// path and a number, in room had before the step, so that holding them never
// fails for want of memory, and never counts as a lost report. What would
// not fit (no step prints that much) is left out, and told by overflowed().
class HeldLines {
public:
    // Room for `capacity` bytes; throws std::bad_alloc when it cannot be had.
    explicit HeldLines(std::size_t capacity) : stream_(&buffer_), report_(stream_, ownStop_) {
        buffer_.reserve(capacity);
    }
    HeldLines(const HeldLines&) = delete;
    HeldLines& operator=(const HeldLines&) = delete;

    // The room a folder step's lines take at most: they name the archive,
    // the base folder and the subfolder (no longer than the archive's path)
    // twice at most, and a number or two, within the fixed part.
    static std::size_t capacityFor(const std::string& barsFile, const std::string& baseOutputDir) {
        return 1024 + 2 * (2 * barsFile.size() + baseOutputDir.size());
    }

    Report& report() { return report_; }
    std::string_view text() const { return buffer_.text(); }
    bool overflowed() const { return report_.failed(); }

private:
    class Buffer final : public std::streambuf {
    public:
        void reserve(std::size_t capacity) { text_.reserve(capacity); }
        std::string_view text() const { return text_; }

    private:
        std::streamsize xsputn(const char* text, std::streamsize n) override {
            const std::size_t room = text_.capacity() - text_.size();
            const std::size_t taken = static_cast<std::size_t>(n) <= room ? static_cast<std::size_t>(n) : 0;
            text_.append(text, taken);
            return static_cast<std::streamsize>(taken);
        }
        int_type overflow(int_type c) override {
            if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
            const char one = traits_type::to_char_type(c);
            return xsputn(&one, 1) == 1 ? c : traits_type::eof();
        }

        std::string text_;
    };

    Buffer buffer_;
    std::ostream stream_;
    // Whatever befalls these lines is theirs: the run's own stop is not asked.
    Stop ownStop_;
    Report report_;
};

}  // namespace soundpeel
