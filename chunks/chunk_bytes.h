#pragma once
// The fields of a chunk's body, read and written in the file's byte order:
// little-endian in RIFF, big-endian in AIFF. Every parser in chunks/ reads
// through a ChunkReader, which never reads past the body it was given, and
// every builder appends to ChunkBytes. A chunk's body is what follows its id
// and size; the pad byte after an odd body is the container's, not the body's.
//
// Records hold texts as the file's bytes (up to the first NUL): a chunk
// rebuilt from its record holds the same bytes. text_as_utf8 turns them into
// the UTF-8 that users see. Builders may throw std::bad_alloc, nothing else.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using ChunkBytes = std::vector<unsigned char>;

enum class ByteOrder { Little, Big };

struct ChunkReader {
    const unsigned char* at = nullptr;
    std::size_t left = 0;
    ByteOrder order = ByteOrder::Little;
    bool failed = false;  // a read ran past the end; every read after it fails too

    ChunkReader(const unsigned char* bytes, std::size_t size, ByteOrder byteOrder = ByteOrder::Little)
        : at(bytes), left(size), order(byteOrder)
    {
    }
};

// Each answers 0 (and fails the reader) when the body has too few bytes left.
std::uint8_t read_u8(ChunkReader& reader);
std::uint16_t read_u16(ChunkReader& reader);
std::uint32_t read_u32(ChunkReader& reader);
std::uint64_t read_u64(ChunkReader& reader);
float read_f32(ChunkReader& reader);
std::int8_t read_i8(ChunkReader& reader);
std::int16_t read_i16(ChunkReader& reader);
// The next `size` bytes, or null (and the reader failed) when fewer are left.
const unsigned char* read_bytes(ChunkReader& reader, std::size_t size);
// A text field of `width` bytes: its bytes up to the first NUL.
std::string read_text(ChunkReader& reader, std::size_t width);

// Four ASCII bytes as one number, first byte highest, as chunk ids are compared.
constexpr std::uint32_t four_cc(const char (&id)[5])
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(id[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(id[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(id[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(id[3]));
}
// A chunk id as it is stored, whatever the file's byte order.
std::uint32_t read_four_cc(ChunkReader& reader);
void put_four_cc(ChunkBytes& bytes, std::uint32_t id);

void put_u8(ChunkBytes& bytes, std::uint8_t value);
void put_u16(ChunkBytes& bytes, std::uint16_t value, ByteOrder order = ByteOrder::Little);
void put_u32(ChunkBytes& bytes, std::uint32_t value, ByteOrder order = ByteOrder::Little);
void put_u64(ChunkBytes& bytes, std::uint64_t value);
void put_f32(ChunkBytes& bytes, float value, ByteOrder order = ByteOrder::Little);
// A text field of `width` bytes: the text's bytes, then NULs; a text longer
// than the field is cut (the writer's checks refuse such texts first).
void put_text(ChunkBytes& bytes, const std::string& text, std::size_t width);

// A record's fields of four bytes each, in the chunk's order: numbers, or
// ids stored as their four characters.
template <typename Record>
struct WordField {
    std::uint32_t Record::*member;
    bool isId = false;
};
template <typename Record, std::size_t N>
void read_words(ChunkReader& reader, const WordField<Record> (&fields)[N], Record* record)
{
    for (const WordField<Record>& field : fields) {
        record->*field.member = field.isId ? read_four_cc(reader) : read_u32(reader);
    }
}
template <typename Record, std::size_t N>
void put_words(ChunkBytes& bytes, const WordField<Record> (&fields)[N], const Record& record)
{
    for (const WordField<Record>& field : fields) {
        if (field.isId) {
            put_four_cc(bytes, record.*field.member);
        } else {
            put_u32(bytes, record.*field.member);
        }
    }
}
template <typename Record, std::size_t N>
bool same_words(const WordField<Record> (&fields)[N], const Record& a, const Record& b)
{
    for (const WordField<Record>& field : fields) {
        if (a.*field.member != b.*field.member) {
            return false;
        }
    }
    return true;
}

// One list of a record's fields serves both directions: a function
// template over the record and one of these two, which read each field into
// the record or append it to the bytes.
struct FieldReader {
    ChunkReader& reader;
    void u8(std::uint8_t& value) { value = read_u8(reader); }
    void i8(std::int8_t& value) { value = read_i8(reader); }
    void u16(std::uint16_t& value) { value = read_u16(reader); }
    void u32(std::uint32_t& value) { value = read_u32(reader); }
    void id(std::uint32_t& value) { value = read_four_cc(reader); }
    void f32(float& value) { value = read_f32(reader); }
};
struct FieldWriter {
    ChunkBytes& bytes;
    void u8(std::uint8_t value) { put_u8(bytes, value); }
    void i8(std::int8_t value) { put_u8(bytes, static_cast<std::uint8_t>(value)); }
    void u16(std::uint16_t value) { put_u16(bytes, value); }
    void u32(std::uint32_t value) { put_u32(bytes, value); }
    void id(std::uint32_t value) { put_four_cc(bytes, value); }
    void f32(float value) { put_f32(bytes, value); }
};

// The text as valid UTF-8: as it is when it already is, else each byte read
// as ISO 8859-1 (the 8-bit texts older Windows and broadcast tools wrote).
std::string text_as_utf8(const std::string& text);
