/*
 * Checks the SHA-256 hex digest against known vectors and against a large fixture whose digest was
 * computed with Python's hashlib. The tests are parameterised on a boolean that sha256_hex_using
 * takes to choose between the portable block function and the SHA-instruction one, so each check
 * runs once with each.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "bundle/sha256.hpp"
#include "quorvel/bundle.hpp"

namespace {

using quorvel::detail::sha256_hex;
using quorvel::detail::sha256_hex_using;

// Both block functions (portable and, where the processor has them, the SHA instructions) must agree.
class Sha256 : public ::testing::TestWithParam<bool> {
protected:
    // true selects the hardware block function; the string's bytes are hashed as they stand, with
    // no terminator.
    std::string digest(const std::string& text) const { return sha256_hex_using(GetParam(), text.data(), text.size()); }
};

// The name generator labels the two instances portable and hardware in the test output.
INSTANTIATE_TEST_SUITE_P(BlockFunctions, Sha256, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "hardware" : "portable"; });

TEST_P(Sha256, KnownVectors) {
    struct Vector {
        std::string input;
        const char* digest;
    };
    // 55 and 56 straddle the point where padding spills into a second block: 55 + 1 pad byte + 8
    // length bytes = 64 fills one block, while 56 + 1 + 8 = 65 needs two. At 64 bytes a whole
    // block of data comes before any padding.
    const Vector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Lengths around the padding boundary: 55 bytes fit one final block, 56 need two.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
    for (const Vector& vector : vectors) EXPECT_EQ(digest(vector.input), vector.digest) << vector.input.size();
    // A null pointer with zero length must give the digest of the empty input.
    EXPECT_EQ(sha256_hex_using(GetParam(), nullptr, 0), vectors[0].digest);
    // sha256_hex, which takes no block-function choice, must give the same digest as both
    // parameterised runs.
    EXPECT_EQ(sha256_hex("abc", 3), vectors[1].digest);
    if (GetParam() && !quorvel::detail::sha256_hardware_available()) GTEST_SKIP() << "no SHA instructions here";
}

// The fixture generator writes a random multi-megabyte file and Python's hashlib digest of it.
TEST_P(Sha256, MatchesHashlibOnALargeInput) {
    const std::string dir = std::string(QUORVEL_TEST_FIXTURE_DIR) + "/bundle/sha256/";
    std::ifstream input(dir + "input.bin", std::ios::binary);
    ASSERT_TRUE(input) << "missing fixture " << dir;
    const std::string data((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    std::ifstream expected_file(dir + "input.sha256");
    std::string expected;
    expected_file >> expected;
    // 5u << 20 is 5 MiB, so the input runs through many thousands of 64-byte blocks.
    ASSERT_GT(data.size(), 5u << 20);
    EXPECT_EQ(digest(data), expected);
}

}  // namespace
