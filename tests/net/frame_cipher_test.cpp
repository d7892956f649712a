// Frames and the cipher against vectors computed independently with the openssl command line:
//   printf '\x01\x00\x34\x12hi' |
//     openssl enc -des-cbc -provider legacy -provider default -K 5771372372507a25 -iv 5ac31e97f02b6d48 | xxd -p
#include <gtest/gtest.h>

#include <string>

#include "app_fixture.h"
#include "net/EncryptHelper.h"
#include "net/SendPacketPool.h"

using Common::Utils::EncryptHelper;
using Bytes = std::vector<uint8_t>;

namespace {

// Reads two digits per byte, so "1687" gives 0x16 and 0x87. An odd last digit is ignored, and a
// pair that does not start with a hex digit makes std::stoi throw.
Bytes FromHex(std::string_view hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}
Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }
const Bytes kBuiltinKey = Text("Wq7#rPz%");

class FrameTest : public testing_support::AppTest {
protected:
    void TearDown() override {
        // The pool is static, so packets left in it would show up in the next test.
        SendPacketPool::Clear();
        AppTest::TearDown();
    }
};

TEST_F(FrameTest, FramesMatchIndependentVectorsUnderTheBuiltInKeyAndIv) {
    struct Case {
        int16_t seq, op;
        std::string payload;
        std::string frame_hex;
    };
    // A frame is a 4-byte little-endian length and then the ciphertext. The plaintext is the
    // sequence number and the operation, two little-endian bytes each, followed by the payload.
    // For the first row that is 01 00 34 12 and "hi", 6 bytes padded to 8, so the length reads
    // 08000000.
    const Case cases[] = {
        {1, 0x1234, "hi", "08000000" "1687af57cad44684"},
        // Empty payload: one block, a 12-byte frame.
        {5, 7, "", "08000000" "66b3434916a47e26"},
        // An 8-byte plaintext gains a whole block of padding; negative numbers are two's complement.
        {-1, -2, "abcd", "10000000" "74a41cf82a3ac4d9a8a34fb8b00e9d8e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame_hex);
        auto p = SendPacketPool::Get(c.seq, c.op, Text(c.payload));
        ASSERT_TRUE(p);
        // Length() marks the end of the frame; the buffer behind it may be longer.
        Bytes frame(p->Buffer().begin(), p->Buffer().begin() + p->Length());
        EXPECT_EQ(frame, FromHex(c.frame_hex));
        EXPECT_EQ(p->SeqID(), c.seq);
        EXPECT_EQ(p->OpID(), c.op);
    }
}

TEST_F(FrameTest, DecryptReadsARangeAndRestoresThePlaintext) {
    // "exchange" under key 0102030405060708 with the built-in IV, from the openssl command line.
    Bytes framed = Text("xx");
    for (uint8_t b : FromHex("eda5f4fb3e11aad1dbd084ee9e219b18")) framed.push_back(b);
    // A stray byte after the range, like the two before it, must not be touched: the range covers
    // bytes 2 to 17 of 19.
    framed.push_back(0xEE);
    int32_t n = -1;
    auto* out = EncryptHelper::DecryptDES(framed, 2, 16, FromHex("0102030405060708"), n);
    ASSERT_TRUE(out);
    // The count n gives the valid bytes, here 8 of the 16 decrypted, as the rest is padding.
    EXPECT_EQ(Bytes(out->begin(), out->begin() + n), Text("exchange"));

    // The length of 8 leaves "!!" out, so the result equals the vector for "exchange" alone.
    auto* enc = EncryptHelper::EncryptDES(Text("exchange!!"), 8, FromHex("0102030405060708"), n);
    ASSERT_TRUE(enc);
    EXPECT_EQ(Bytes(enc->begin(), enc->begin() + n), FromHex("eda5f4fb3e11aad1dbd084ee9e219b18"));
}

TEST_F(FrameTest, FailuresLogAndYieldNothing) {
    const Bytes good = FromHex("eda5f4fb3e11aad1dbd084ee9e219b18");
    struct Case {
        const char* name;
        Bytes data;
        Bytes key;
        const char* log_part;
    };
    const Case cases[] = {
        {"length not a multiple of 8", Bytes(good.begin(), good.begin() + 13), kBuiltinKey, "not a multiple of 8"},
        {"wrong key", good, kBuiltinKey, "bad padding"},
        {"short key", good, Text("1234567"), "8 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // Starting at 99 shows that a failure itself sets the count to 0.
        int32_t n = 99;
        EXPECT_EQ(EncryptHelper::DecryptDES(c.data, c.key, n), nullptr);
        EXPECT_EQ(n, 0);
        ASSERT_EQ(log.count(engine::LogLevel::error), 1u);
        EXPECT_NE(log.lines()[0].text.find("EncryptHelper.DecryptDES"), std::string::npos) << log.lines()[0].text;
        EXPECT_NE(log.lines()[0].text.find(c.log_part), std::string::npos) << log.lines()[0].text;
    }
    int32_t n = 99;
    // The data has 16 bytes: 10 + 16 is 26 and runs past the end, as does the length of 17 below.
    EXPECT_EQ(EncryptHelper::DecryptDES(good, 10, 16, kBuiltinKey, n), nullptr) << "range past the end";
    EXPECT_EQ(EncryptHelper::EncryptDES(good, 17, kBuiltinKey, n), nullptr) << "length past the end";
}

TEST_F(FrameTest, SharedBufferGrowsToExactlyTheNeededLengthAndNeverShrinks) {
    int32_t n = 0;
    auto* small = EncryptHelper::EncryptDES(Bytes(16), 16, kBuiltinKey, n);
    ASSERT_TRUE(small);
    // The size is saved now because the next call grows this same buffer, and small->size() would
    // then give the new value.
    const size_t start = small->size();
    EXPECT_GE(start, 512u);
    // With a start of 512 this is 612, and the padded output is (612 / 8 + 1) * 8 = 616 bytes.
    const int32_t big = int32_t(start) + 100;  // output: the next multiple of 8 above it
    auto* grown = EncryptHelper::EncryptDES(Bytes(size_t(big)), big, kBuiltinKey, n);
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown, small) << "one shared buffer";
    EXPECT_EQ(n, (big / 8 + 1) * 8);
    EXPECT_EQ(grown->size(), size_t(n));
    // This output needs only 16 bytes, yet the buffer must keep its larger size.
    EncryptHelper::EncryptDES(Bytes(8), 8, kBuiltinKey, n);
    EXPECT_EQ(grown->size(), size_t((big / 8 + 1) * 8));
}

}  // namespace
