// Fixture files for the plug-ins that read and write exchange files: a fresh
// directory per test, files written and read byte by byte, values encoded in
// either byte order.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// Values as a little-endian host writes them, or with each value's bytes
// reversed; taken from the bit pattern, so alike on every host.
inline bytes encode(const std::vector<double>& v, bool big_endian = false) {
    bytes all;
    for (double x : v) {
        const uint64_t b = bits(x);
        for (int k = 0; k < 8; ++k)
            all.push_back(static_cast<unsigned char>(b >> (8 * (big_endian ? 7 - k : k))));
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

// A fresh directory, removed with everything in it at the end (a test may
// have taken the owner's write permission away from it).
class scratch_dir {
  public:
    scratch_dir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vfile_XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("no temporary directory");
        dir_ = tmpl;
    }
    ~scratch_dir() {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
        if (ec)
            std::fprintf(stderr, "could not remove %s: %s\n", dir_.c_str(), ec.message().c_str());
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }

  private:
    std::string dir_;
};

} // namespace vfile
