// Exchange file conventions: the magic value and its test, the byte reversal,
// value counts, the byte-order detecting reader, and the vector file writer,
// on fixture files written byte by byte.
#include "exchange/dense_file.hpp"
#include "exchange/file_conventions.hpp"
#include "host/standin.hpp"
#include "index_types.hpp"
#include "plugins/exchange_file_util.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using vfile::bits;
using vfile::bytes;
using vfile::cat;
using vfile::encode;
using vfile::header_le;
using vfile::magic_le;

// Copying the bytes keeps the pattern as it is, where a cast from uint64_t would convert the
// number.
double from_bits(uint64_t b) {
    double x;
    std::memcpy(&x, &b, 8);
    return x;
}

// The 8 bytes of x as a little-endian host stores them, or reversed as a big-endian host does.
bytes le(double x) { return vfile::encode({x}); }
bytes be(double x) { return vfile::encode({x}, true); }

// Messages that are not warnings get a prefix, so printed text cannot pass for an expected warning
// with the same words. The order of the messages is kept and is part of what the tests compare.
std::vector<std::string> warnings_of(const std::vector<standin::message>& m) {
    std::vector<std::string> w;
    for (const standin::message& x : m)
        w.push_back((x.warning ? "" : "print: ") + x.text);
    return w;
}

// A fresh directory for the fixture files of one test, removed afterwards;
// put writes a file into it and gives its path.
struct scratch_dir : vfile::scratch_dir {
    std::string put(const std::string& name, const bytes& content) const {
        const std::string p = path(name);
        vfile::put(p, content);
        return p;
    }
};

TEST(ExchangeMagic, ValuesAndTest) {
    EXPECT_EQ(bits(exchange_magic), 0x400921F9F01B866Eull);
    // Ties the byte fixture magic_le to the constant, so files built from either one start alike.
    EXPECT_EQ(le(exchange_magic), magic_le);
    EXPECT_EQ(exchange_magic_tol, 1e-6);
    EXPECT_EQ(bits(dense_header_value), 0x4000147AE147AE14ull);

    // The offsets lie on both sides of the 1e-6 tolerance: 5e-7 is accepted and 1e-5 is not. NaN
    // counts as magic, which depends on how the comparison is written: a test that rejects when
    // the distance exceeds the tolerance lets NaN through, while one that accepts when it is below
    // would refuse it.
    struct {
        double v;
        bool magic;
    } cases[] = {
        {exchange_magic, true},
        {exchange_magic + 5e-7, true},
        {exchange_magic - 5e-7, true},
        {exchange_magic + 1e-5, false},
        {-exchange_magic, false},
        {std::numeric_limits<double>::quiet_NaN(), true},
        {std::numeric_limits<double>::infinity(), false},
        {byteswap(exchange_magic), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_magic(c.v), c.magic) << c.v;
}

TEST(ExchangeByteswap, ReversesBytesWithoutArithmetic) {
    EXPECT_EQ(bits(byteswap(from_bits(0x0102030405060708ull))), 0x0807060504030201ull);
    EXPECT_EQ(le(byteswap(exchange_magic)), be(exchange_magic));
    // Patterns that arithmetic would change: a signalling NaN, a subnormal, -0.
    const uint64_t patterns[] = {0x7FF0000000000001ull, 0x0100000000000000ull, 0x0000000000000080ull,
                                 0x8000000000000000ull, 0x01000000000000F0ull};
    // Some patterns become delicate only once reversed: 0x0000000000000080 turns into
    // 0x8000000000000000, which is -0.0, and 0x0100000000000000 turns into 1, the smallest
    // subnormal. The integer builtin supplies the expected bits without passing through a double.
    for (uint64_t p : patterns) {
        uint64_t r = __builtin_bswap64(p);
        EXPECT_EQ(bits(byteswap(from_bits(p))), r) << std::hex << p;
        EXPECT_EQ(bits(byteswap(byteswap(from_bits(p)))), p) << std::hex << p;
    }
}

template <class I>
class ExchangeFiles : public ::testing::Test {
  protected:
    // Drops messages left over from earlier tests, so the checks for an empty list see just this
    // test's own.
    void SetUp() override { standin::take_messages(); }
    scratch_dir d;
};
TYPED_TEST_SUITE(ExchangeFiles, index_types);

TYPED_TEST(ExchangeFiles, FilesizeCountsWholeValues) {
    using I = TypeParam;
    // The count is the size divided by 8 and rounded down: 20 bytes hold 2 whole values, and the
    // last 4 bytes do not count.
    struct {
        std::size_t size;
        long count;
    } cases[] = {{0, 0}, {7, 0}, {8, 1}, {12, 1}, {20, 2}, {64, 8}};
    for (const auto& c : cases) {
        std::string p = this->d.put("f" + std::to_string(c.size), bytes(c.size, 0xAB));
        EXPECT_EQ(static_cast<long>(filesize<I>(p.c_str())), c.count) << c.size << " bytes";
    }
    // A missing file, a directory and a null path all give -1, which keeps them apart from an
    // empty file's 0. None of them may leave a message.
    EXPECT_EQ(filesize<I>(this->d.path("missing").c_str()), -1);
    EXPECT_EQ(filesize<I>(this->d.dir().c_str()), -1);
    EXPECT_EQ(filesize<I>(nullptr), -1);
    EXPECT_TRUE(standin::take_messages().empty());
}

// One readfile case: the file's bytes, the capacity, and what comes back.
struct read_case {
    // values has count entries in each case, and warnings must match in number and order.
    const char* what;
    bytes file;
    long capacity;
    long count;
    std::vector<double> values; // buf[0..count-1] afterwards
    std::vector<std::string> warnings;
};

// Exactly representable in a double and absent from the fixture data, so == tells reliably whether
// a slot was written.
const double sentinel = -777.25;

// The first value decides the byte order. If it is not the magic, the reader warns and tries the
// reversed order; if that fails too, it warns again and the values come back as the file has them.
// In the last case neither 1.0 nor its reversal is the magic, so the buffer holds 1.0 and
// byteswap(2.0), not 2.0.
std::vector<read_case> read_cases() {
    const double m = exchange_magic;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Longer than the capacity of 5 used below, so m, 1, 2, 3, 4 are delivered and 5, 6, 7 are cut
    // off. For the reversed file the length warning comes ahead of the byte-order one.
    const std::vector<double> eight = {m, 1, 2, 3, 4, 5, 6, 7};
    return {
        {"empty file", {}, 4, 0, {}, {}},
        {"12 bytes: the last 4 are ignored", cat(magic_le, bytes{1, 2, 3, 4}), 4, 1, {m}, {}},
        {"host order", encode({m, 1.5, -2}), 4, 3, {m, 1.5, -2}, {}},
        {"first value within the tolerance", encode({m + 5e-7, 9}), 4, 2, {m + 5e-7, 9}, {}},
        {"first value off the magic in both orders", encode({m + 1e-5, 9}), 4, 2, {m + 1e-5, 9},
         {"swapping byte order", "magic number for endian test not found"}},
        {"big-endian file", encode({m, 1.5, -2, 1e300}, true), 4, 4, {m, 1.5, -2, 1e300}, {"swapping byte order"}},
        {"first value not a number", encode({nan, 1}), 4, 2, {nan, 1}, {}},
        {"capacity 5, file of 8 values", encode(eight), 5, 5, {m, 1, 2, 3, 4}, {"file longer than expected"}},
        {"capacity 5, big-endian file of 8 values", encode(eight, true), 5, 5, {m, 1, 2, 3, 4},
         {"file longer than expected", "swapping byte order"}},
        {"capacity 0", encode({m, 1}), 0, 0, {}, {"file longer than expected"}},
        {"garbage in both orders, big-endian payload untouched", cat(le(1.0), be(2.0)), 4, 2, {1.0, byteswap(2.0)},
         {"swapping byte order", "magic number for endian test not found"}},
    };
}

TYPED_TEST(ExchangeFiles, ReadfileTable) {
    using I = TypeParam;
    for (const read_case& c : read_cases()) {
        std::string p = this->d.put("r.dat", c.file);
        // Two slots beyond the capacity act as guards against an overrun; even with capacity 0 the
        // buffer has slots to check.
        std::vector<double> buf(static_cast<std::size_t>(c.capacity) + 2, sentinel);
        standin::take_messages();
        file_count<I> got = readfile<I>(buf.data(), static_cast<file_count<I>>(c.capacity), p.c_str());
        EXPECT_EQ(static_cast<long>(got), c.count) << c.what;
        EXPECT_EQ(warnings_of(standin::take_messages()), c.warnings) << c.what;
        // Bits are compared because the NaN case would fail with ==, NaN being unequal to itself.
        for (std::size_t q = 0; q < c.values.size(); ++q)
            EXPECT_EQ(bits(buf[q]), bits(c.values[q])) << c.what << ", value " << q;
        // Covers the guards and also the slots within the capacity that a short file leaves
        // unused.
        for (std::size_t q = c.values.size(); q < buf.size(); ++q)
            EXPECT_EQ(buf[q], sentinel) << c.what << ": slot " << q << " written";
    }
}

TYPED_TEST(ExchangeFiles, ReadfileOfAPathThatCannotBeOpened) {
    using I = TypeParam;
    double buf[2] = {sentinel, sentinel};
    std::string file = this->d.put("plain", encode({exchange_magic}));
    // The last path treats a regular file as a directory, so it cannot be resolved.
    const std::string paths[] = {this->d.path("missing"), this->d.dir(), file + "/below"};
    for (const std::string& p : paths) {
        EXPECT_EQ(readfile<I>(buf, 2, p.c_str()), -1) << p;
        EXPECT_EQ(buf[0], sentinel);
    }
    EXPECT_EQ(readfile<I>(buf, 2, nullptr), -1);
    EXPECT_TRUE(standin::take_messages().empty());
}

TEST(ExchangeOpen, RefusesWhatCannotBeAFile) {
    scratch_dir d;
    std::string file = d.put("plain", {});
    EXPECT_EQ(exchange_open(nullptr, "r"), nullptr);
    EXPECT_EQ(exchange_open(nullptr, "w"), nullptr);
    // On Linux fopen opens a directory for reading without complaint, so refusing one in mode "r"
    // takes a check of its own.
    for (const char* mode : {"r", "w"}) {
        EXPECT_EQ(exchange_open(d.dir().c_str(), mode), nullptr) << mode;
        EXPECT_EQ(exchange_open((d.dir() + "/no/such/dir/f").c_str(), mode), nullptr) << mode;
        EXPECT_EQ(exchange_open((file + "/below").c_str(), mode), nullptr) << mode;
    }
    // Mode "r" must not create the file, whereas "w" below does, leaving it empty after a close
    // without writes.
    EXPECT_EQ(exchange_open(d.path("missing").c_str(), "r"), nullptr);
    std::FILE* f = exchange_open(d.path("new").c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(exchange_close_written(f));
    EXPECT_EQ(vfile::get(d.path("new")), bytes{});
}

// The directory test reads nothing: an empty file opens for reading, and so
// does a pipe that has no data yet (a test that took a byte would wait here).
TEST(ExchangeOpen, OpensForReadingWithoutTakingData) {
    scratch_dir d;
    std::FILE* f = exchange_open(d.put("empty", {}).c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    // The test holds both ends of the pipe. As a writer already exists, opening the read end
    // through /proc does not block, and any wait would come from an attempt to read.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string reader = "/proc/self/fd/" + std::to_string(fds[0]);
    alarm(10); // an open that waits for data ends the test program
    f = exchange_open(reader.c_str(), "r");
    // Cancels the timer; left running, it would kill the program during some later test.
    alarm(0);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(std::fgetc(f), 'x'); // the first byte is still there
    // Opening the /proc path made a separate descriptor, so fds[0] still has to be closed after f.
    std::fclose(f);
    close(fds[0]);
    close(fds[1]);
}

TEST(ExchangeOpen, RefusesAFileWithoutPermission) {
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    scratch_dir d;
    std::string p = d.put("locked", encode({exchange_magic}));
    // Mode 0 takes reading and writing away from the owner too. Deleting the file later depends on
    // the directory's permissions, so the cleanup still works.
    chmod(p.c_str(), 0);
    EXPECT_EQ(exchange_open(p.c_str(), "r"), nullptr);
    EXPECT_EQ(exchange_open(p.c_str(), "w"), nullptr);
}

TEST(ExchangeWrite, FullDiskIsNotSuccess) {
    // A small write is buffered and fails at the close; a large one fails at once.
    std::FILE* f = exchange_open("/dev/full", "w");
    ASSERT_NE(f, nullptr);
    // The 8 bytes fit in the stream buffer, so the write reports success and the error surfaces
    // when closing flushes them. A caller has to check both results.
    EXPECT_TRUE(exchange_write(f, &exchange_magic, 1));
    EXPECT_FALSE(exchange_close_written(f));

    // 65536 values are 512 KiB, more than the stream buffers, so data reaches the device during
    // the write itself.
    std::vector<double> big(1 << 16, 1.0);
    f = exchange_open("/dev/full", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(exchange_write(f, big.data(), big.size()));
    EXPECT_FALSE(exchange_close_written(f));
}

TEST(ExchangeWarnPath, NamesThePath) {
    standin::take_messages();
    warn_path("Could not write", "out/v.dat");
    // A null path appears as an empty name between the quotes.
    warn_path("Could not open for reading", nullptr);
    EXPECT_EQ(warnings_of(standin::take_messages()),
              (std::vector<std::string>{"Could not write 'out/v.dat'", "Could not open for reading ''"}));
}

TYPED_TEST(ExchangeFiles, WritevecLayout) {
    using I = TypeParam;
    const bool header = std::is_same<I, uint64_t>::value; // the 64-bit builds write 2.01
    // -0.0 and infinity are included so that the byte comparison shows the values stored
    // unchanged.
    const std::vector<double> v = {5, 6, -0.0, std::numeric_limits<double>::infinity()};
    struct {
        std::size_t m;
    } cases[] = {{0}, {1}, {4}};
    for (const auto& c : cases) {
        std::string p = this->d.path("v.dat");
        std::FILE* f = exchange_open(p.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // The test does not close f and reads the file back right after, so writevec itself must
        // have flushed everything by the time it returns.
        EXPECT_TRUE(writevec<I>(f, p.c_str(), c.m, v.data()));
        bytes want = magic_le;
        if (header)
            want = cat(want, header_le);
        want = cat(want, encode(std::vector<double>(v.begin(), v.begin() + static_cast<long>(c.m))));
        EXPECT_EQ(vfile::get(p), want) << c.m << " values";
        // The length counts the values ahead of the data: the magic alone, or the magic and the
        // header. With one data value the file has 16 bytes in the first case and 24 in the
        // second.
        EXPECT_EQ(dense_header_len<I>(), header ? 2u : 1u);
    }
    EXPECT_TRUE(standin::take_messages().empty());
}

TYPED_TEST(ExchangeFiles, WritevecOnAFullDiskWarns) {
    using I = TypeParam;
    const double v[2] = {1, 2};
    std::FILE* f = exchange_open("/dev/full", "w");
    ASSERT_NE(f, nullptr);
    // So little data stays in the buffer that the error appears only at the flush; writevec must
    // notice it there and give one warning with the path.
    EXPECT_FALSE(writevec<I>(f, "/dev/full", 2, v));
    EXPECT_EQ(warnings_of(standin::take_messages()), std::vector<std::string>{"Could not write '/dev/full'"});
}

TEST(ExchangeReadvec, ShortReadIsNoticed) {
    scratch_dir d;
    std::string p = d.put("v.dat", encode({1, 2, 3}));
    std::FILE* f = exchange_open(p.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::vector<double> out(4, sentinel);
    // Counting must leave the stream at its start, since the next read expects 1, 2, 3.
    EXPECT_EQ(open_file_count<uint64_t>(f), 3);
    EXPECT_TRUE(readvec(f, 3, out.data()));
    EXPECT_EQ(out, (std::vector<double>{1, 2, 3, sentinel}));
    // Four values are more than the file holds, so the short read has to be reported as a failure.
    EXPECT_FALSE(readvec(f, 4, out.data()));
    // Reading zero values succeeds even with a null target and the data used up.
    EXPECT_TRUE(readvec(f, 0, nullptr));
    std::fclose(f);
}

} // namespace
