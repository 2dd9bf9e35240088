// Decoding a picture a page hands over: scaled to fit, refused when it is no picture or claims a
// size that would take gigabytes to decode.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/tray/tray.h"

namespace vanu::platform {
namespace {

// Bitwise CRC-32 over the bytes given, the check PNG puts after every chunk; the all-ones start
// and the final inversion are part of that checksum, so a decoder checking CRCs would reject
// chunks built without them.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (char each : bytes) {
        crc ^= static_cast<unsigned char>(each);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Four bytes, most significant first, the order PNG uses for lengths, sizes and checksums.
std::string big_endian(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// The length counts only the data, while the CRC covers the type and the data together.
std::string chunk(const std::string& type, const std::string& data) {
    return big_endian(static_cast<std::uint32_t>(data.size())) + type + data + big_endian(crc32(type + data));
}

// A PNG of one opaque colour, its pixels in stored (uncompressed) deflate blocks; with `rows` fewer
// than `height`, only that many rows are there.
std::string solid_png(std::uint32_t width, std::uint32_t height, std::uint32_t rows, unsigned char red,
                      unsigned char green, unsigned char blue) {
    std::string ihdr = big_endian(width) + big_endian(height) + std::string{8, 6, 0, 0, 0};  // RGBA, 8 bits
    std::string raw;
    for (std::uint32_t y = 0; y < rows; ++y) {
        raw += '\0';  // no filter
        for (std::uint32_t x = 0; x < width; ++x)
            raw += {static_cast<char>(red), static_cast<char>(green), static_cast<char>(blue), static_cast<char>(255)};
    }
    std::string zlib = "\x78\x01";
    // Adler-32 over the raw scanlines, the checksum that closes a zlib stream.
    std::uint32_t a = 1, b = 0;
    for (char each : raw) {
        a = (a + static_cast<unsigned char>(each)) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block holds at most 65535 bytes, so one 20000-pixel row (80001 bytes with its
    // filter byte) spans two blocks; an empty raw still yields one empty block.
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const std::size_t length = std::min<std::size_t>(65535, raw.size() - at);
        // The final-block bit is set only when every row is present; a cut-short picture leaves
        // the stream open, with no checksum and no IEND, so it stays small while its header claims
        // the full size.
        const bool last = at + length >= raw.size() && rows == height;
        zlib += static_cast<char>(last ? 1 : 0);
        // LEN in little-endian order, then its one's complement, as a stored deflate block
        // requires.
        zlib += {static_cast<char>(length & 0xff), static_cast<char>(length >> 8), static_cast<char>(~length & 0xff),
                 static_cast<char>((~length >> 8) & 0xff)};
        zlib += raw.substr(at, length);
        if (raw.empty()) break;
    }
    if (rows == height) zlib += big_endian((b << 16) | a);
    std::string png = "\x89PNG\r\n\x1a\n";
    png += chunk("IHDR", ihdr) + chunk("IDAT", zlib);
    if (rows == height) png += chunk("IEND", "");
    return png;
}

TEST(DecodeImage, FitsThePictureWithinTheSideInProportion) {
    struct Case {
        std::uint32_t width, height;
        int side;
        int expected_width, expected_height;
    } cases[] = {
        {40, 30, 256, 40, 30},      // small enough already
        {600, 300, 256, 256, 128},  // wide
        {100, 400, 64, 16, 64},     // tall
    };
    // Each picture is scaled by side over its longer edge: 600x300 into 256 gives 256x128, 100x400
    // into 64 gives 16x64; 40x30 already fits and is not enlarged.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto image = decode_image(solid_png(c.width, c.height, c.height, 10, 200, 60), c.side);
        ASSERT_TRUE(image.ok()) << image.error();
        EXPECT_EQ(image->width, c.expected_width);
        EXPECT_EQ(image->height, c.expected_height);
        ASSERT_EQ(image->rgba.size(), static_cast<std::size_t>(image->width * image->height * 4));
        // Byte offset of the middle pixel, e.g. (64*256 + 128)*4 = 66048 for 256x128; a solid
        // picture must keep its colour and full alpha there after scaling.
        const std::size_t centre = (static_cast<std::size_t>(image->height / 2 * image->width + image->width / 2)) * 4;
        EXPECT_EQ(std::string(image->rgba.begin() + static_cast<std::ptrdiff_t>(centre),
                              image->rgba.begin() + static_cast<std::ptrdiff_t>(centre + 4)),
                  std::string("\x0a\xc8\x3c\xff"));
    }
}

TEST(DecodeImage, RefusesWhatIsNoPictureAndPicturesTooLargeToDecode) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;  // part of the error text; "" for any
    } cases[] = {
        {"empty", "", ""},
        {"text", "<html>not a picture</html>", ""},
        // A few kilobytes whose header asks for 20000 by 20000 pixels.
        {"huge", solid_png(20000, 20000, 1, 1, 2, 3), "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode_image(c.bytes, 256);
        ASSERT_FALSE(image.ok());
        // find("") returns 0 and never npos, so an empty error part accepts any message.
        EXPECT_NE(image.error().find(c.error), std::string::npos) << image.error();
    }
}

}  // namespace
}  // namespace vanu::platform
