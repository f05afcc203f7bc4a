#include "names/keyed_identity.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

namespace soundpeel {
namespace {

// The SipHash-2-4 reference vectors: key 00 01 .. 0f, message 00 01 .. of
// the length given, output as published (its bytes, first byte first).
struct ReferenceVector {
    std::size_t length;
    std::array<unsigned char, 8> output;
};

constexpr ReferenceVector kReference[] = {
    {0, {0x31, 0x0e, 0x0e, 0xdd, 0x47, 0xdb, 0x6f, 0x72}},  {1, {0xfd, 0x67, 0xdc, 0x93, 0xc5, 0x39, 0xf8, 0x74}},
    {2, {0x5a, 0x4f, 0xa9, 0xd9, 0x09, 0x80, 0x6c, 0x0d}},  {3, {0x2d, 0x7e, 0xfb, 0xd7, 0x96, 0x66, 0x67, 0x85}},
    {7, {0x37, 0xd1, 0x01, 0x8b, 0xf5, 0x00, 0x02, 0xab}},  {8, {0x62, 0x24, 0x93, 0x9a, 0x79, 0xf5, 0xf5, 0x93}},
    {9, {0xb0, 0xe4, 0xa9, 0x0b, 0xdf, 0x82, 0x00, 0x9e}},  {15, {0xe5, 0x45, 0xbe, 0x49, 0x61, 0xca, 0x29, 0xa1}},
    {16, {0xdb, 0x9b, 0xc2, 0x57, 0x7f, 0xcc, 0x2a, 0x3f}}, {63, {0x72, 0x45, 0x06, 0xeb, 0x4c, 0x32, 0x8a, 0x95}},
};

KeyedHash::Key countingKey() {
    KeyedHash::Key key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
    return key;
}

std::string countingMessage(std::size_t length) {
    std::string message;
    for (std::size_t i = 0; i < length; ++i) message.push_back(static_cast<char>(i));
    return message;
}

std::uint64_t littleEndian(const std::array<unsigned char, 8>& bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
    return value;
}

TEST(KeyedHash, GivesTheReferenceVectorsOfSipHash24) {
    const KeyedHash hash(countingKey());
    for (const ReferenceVector& v : kReference)
        EXPECT_EQ(hash(countingMessage(v.length)), littleEndian(v.output)) << "message length " << v.length;
}

// The first 128-bit reference vector (the empty message), low half first.
TEST(KeyedHash, GivesTheReferenceVectorOfTheWideSipHash24) {
    const KeyedHash::Wide wide = KeyedHash(countingKey()).wide("");
    EXPECT_EQ(wide.low, littleEndian({0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6}));
    EXPECT_EQ(wide.high, littleEndian({0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02, 0x93}));
}

// Containers copy and rebuild their hasher; every instance of one run, made
// on any thread, must hash alike, with a key that was really drawn.
TEST(KeyedHash, InstancesMadeOnAnyThreadShareTheRunKey) {
    EXPECT_FALSE(startRunKey()) << "no random bytes for the run key";
    const std::string name = "Intro";
    std::vector<std::uint64_t> hashes(8);
    std::vector<std::thread> threads;
    for (std::uint64_t& h : hashes) threads.emplace_back([&h, &name] { h = KeyedHash()(name); });
    for (std::thread& t : threads) t.join();
    for (const std::uint64_t h : hashes) EXPECT_EQ(h, KeyedHash()(name));
    EXPECT_NE(KeyedHash()(name), KeyedHash(KeyedHash::Key{})(name)) << "the run key is not drawn";
}

}  // namespace
}  // namespace soundpeel
