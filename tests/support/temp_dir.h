#pragma once

#include <string>

namespace soundpeel::testing {

// A fresh folder below /tmp that anyone may enter, removed with everything
// in it (permissions restored first) when the test ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace soundpeel::testing
