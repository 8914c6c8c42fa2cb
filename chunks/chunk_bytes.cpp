/*
 * Turns body bytes into numbers and texts and back. Every read goes through read_bytes, the one
 * place that checks the bounds and moves the reader, so a parser can read a run of fields and test
 * the reader's failed flag once at the end. Multi-byte numbers share one loop for each direction,
 * which applies the byte order. The UTF-8 check at the top serves only text_as_utf8.
 */
#include "chunks/chunk_bytes.h"

#include <cstring>

namespace {

// The value of `size` bytes in the reader's order, or 0 past the end.
std::uint64_t read_unsigned(ChunkReader& reader, std::size_t size)
{
    const unsigned char* bytes = read_bytes(reader, size);
    if (bytes == nullptr) {
        return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // The highest byte is taken first, so little-endian walks backwards: bytes 34 12 give
        // 0x12, then 0x1234.
        const std::size_t at = reader.order == ByteOrder::Little ? size - 1 - i : i;
        value = value << 8 | bytes[at];
    }
    return value;
}

void put_unsigned(ChunkBytes& bytes, std::uint64_t value, std::size_t size, ByteOrder order)
{
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t shift = order == ByteOrder::Little ? i : size - 1 - i;
        bytes.push_back(static_cast<unsigned char>(value >> (8 * shift)));
    }
}

// The length of the UTF-8 sequence starting at text[at], or 0 when none
// starts there (overlong forms, surrogates and values past U+10FFFF too).
std::size_t utf8_sequence(const std::string& text, std::size_t at)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    // Bounds for the second byte alone; the later ones may be anything from 0x80 to 0xBF.
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0, a second byte below A0 would be overlong; after ED, one above 9F would be a
        // surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After F0, a second byte below 90 would be overlong; after F4, one above 8F would pass
        // U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The caller keeps at below the text's size, so the subtraction cannot wrap.
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
            return 0;
        }
    }
    return length;
}

bool is_utf8(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence(text, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

}  // namespace

const unsigned char* read_bytes(ChunkReader& reader, std::size_t size)
{
    // Comparing with the bytes left, rather than advancing the pointer first, keeps a huge size
    // from overflowing it.
    if (reader.failed || size > reader.left) {
        reader.failed = true;
        reader.left = 0;
        return nullptr;
    }
    const unsigned char* bytes = reader.at;
    reader.at += size;
    reader.left -= size;
    return bytes;
}

std::uint8_t read_u8(ChunkReader& reader)
{
    return static_cast<std::uint8_t>(read_unsigned(reader, 1));
}

std::uint16_t read_u16(ChunkReader& reader)
{
    return static_cast<std::uint16_t>(read_unsigned(reader, 2));
}

std::uint32_t read_u32(ChunkReader& reader)
{
    return static_cast<std::uint32_t>(read_unsigned(reader, 4));
}

std::uint64_t read_u64(ChunkReader& reader)
{
    return read_unsigned(reader, 8);
}

float read_f32(ChunkReader& reader)
{
    const std::uint32_t bits = read_u32(reader);
    float value;
    // Copying the bits keeps the exact float, NaN payloads included, without breaking the aliasing
    // rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::int8_t read_i8(ChunkReader& reader)
{
    return static_cast<std::int8_t>(read_u8(reader));
}

std::int16_t read_i16(ChunkReader& reader)
{
    return static_cast<std::int16_t>(read_u16(reader));
}

std::string read_text(ChunkReader& reader, std::size_t width)
{
    const unsigned char* bytes = read_bytes(reader, width);
    if (bytes == nullptr) {
        return std::string();
    }
    // The whole width is already consumed, so the next field starts in its place even after an
    // early NUL. A text that fills its field has no NUL.
    const void* end = std::memchr(bytes, '\0', width);
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(end) - bytes)
                                              : width;
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

std::uint32_t read_four_cc(ChunkReader& reader)
{
    const unsigned char* bytes = read_bytes(reader, 4);
    if (bytes == nullptr) {
        return 0;
    }
    // The reader's order plays no part: "data" is 0x64617461 in either, matching four_cc.
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

void put_four_cc(ChunkBytes& bytes, std::uint32_t id)
{
    put_unsigned(bytes, id, 4, ByteOrder::Big);
}

void put_u8(ChunkBytes& bytes, std::uint8_t value)
{
    bytes.push_back(value);
}

void put_u16(ChunkBytes& bytes, std::uint16_t value, ByteOrder order)
{
    put_unsigned(bytes, value, 2, order);
}

void put_u32(ChunkBytes& bytes, std::uint32_t value, ByteOrder order)
{
    put_unsigned(bytes, value, 4, order);
}

void put_u64(ChunkBytes& bytes, std::uint64_t value)
{
    put_unsigned(bytes, value, 8, ByteOrder::Little);
}

void put_f32(ChunkBytes& bytes, float value, ByteOrder order)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    put_u32(bytes, bits, order);
}

void put_text(ChunkBytes& bytes, const std::string& text, std::size_t width)
{
    // A text exactly as long as the field gets no NUL; "ab" in a width of 4 becomes 61 62 00 00.
    const std::size_t length = text.size() < width ? text.size() : width;
    bytes.insert(bytes.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
    bytes.insert(bytes.end(), width - length, '\0');
}

std::string text_as_utf8(const std::string& text)
{
    // Decided for the text as a whole: one bad byte makes every byte from 0x80 up a character of
    // its own, even those that form valid sequences.
    if (is_utf8(text)) {
        return text;
    }
    std::string converted;
    converted.reserve(2 * text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            converted.push_back(c);
        } else {
            // ISO 8859-1 values equal their code points, so two bytes always suffice: 0xE9 becomes
            // C3 A9.
            converted.push_back(static_cast<char>(0xC0 | byte >> 6));
            converted.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return converted;
}
