// Fixture files for the plug-ins that read and write exchange files: a fresh
// directory per test, files written and read byte by byte, values encoded in
// either byte order.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace vfile {

using bytes = std::vector<unsigned char>;

inline uint64_t bits(double x) {
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return b;
}

inline std::vector<uint64_t> bits(const std::vector<double>& v) {
    std::vector<uint64_t> b;
    for (double x : v)
        b.push_back(bits(x));
    return b;
}

// Values as a little-endian host writes them, or with each value's bytes reversed.
inline bytes encode(const std::vector<double>& v, bool big_endian = false) {
    bytes all;
    for (double x : v) {
        unsigned char b[8];
        std::memcpy(b, &x, 8);
        for (int k = 0; k < 8; ++k)
            all.push_back(b[big_endian ? 7 - k : k]);
    }
    return all;
}

inline bytes cat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The magic value and the 64-bit builds' header value 2.01, little-endian.
const bytes magic_le = {0x6E, 0x86, 0x1B, 0xF0, 0xF9, 0x21, 0x09, 0x40};
const bytes header_le = {0x14, 0xAE, 0x47, 0xE1, 0x7A, 0x14, 0x00, 0x40};
constexpr double magic = 3.14159;

inline void put(const std::string& p, const bytes& content) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

inline bytes get(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

// A fresh directory, removed with everything in it at the end.
class scratch_dir {
  public:
    scratch_dir() {
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/vfile_XXXXXX";
        std::vector<char> b(tmpl.begin(), tmpl.end());
        b.push_back('\0');
        if (!mkdtemp(b.data()))
            throw std::runtime_error("no temporary directory");
        dir_ = b.data();
    }
    ~scratch_dir() {
        if (std::system(("rm -rf '" + dir_ + "'").c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", dir_.c_str());
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }

  private:
    std::string dir_;
};

} // namespace vfile
