/*
 * Converts a cart chunk's body to a CartChunk and back. Both directions walk the same table of
 * texts, then take the level reference, the timers, the reserved bytes, the URL and the tag text
 * in one order, which must change in both together. The reserved bytes are not kept, so a rebuilt
 * chunk has zeros there whatever its source held.
 */
#include "chunks/cart.h"

namespace {

constexpr std::size_t TIMER_USAGE_SIZE = 4;
constexpr std::size_t RESERVED_SIZE = 276;

}  // namespace

bool CartChunk::operator==(const CartChunk& other) const
{
    for (const CartTextRow& row : CART_TEXTS) {
        if (this->*row.member != other.*row.member) {
            return false;
        }
    }
    for (std::size_t i = 0; i < CART_TIMERS; ++i) {
        // Timers are compared slot by slot: the same timers in another order make the chunks
        // unequal.
        if (!(postTimers[i] == other.postTimers[i])) {
            return false;
        }
    }
    return levelReference == other.levelReference && url == other.url && tagText == other.tagText;
}

bool parse_cart_chunk(const unsigned char* body, std::size_t size, CartChunk* chunk)
{
    *chunk = CartChunk();
    // The tag text may be missing but the fixed part may not; on false, *chunk holds only
    // defaults.
    if (size < CART_FIXED_SIZE) {
        return false;
    }
    ChunkReader reader(body, size);
    for (const CartTextRow& row : CART_TEXTS) {
        chunk->*row.member = read_text(reader, row.width);
    }
    chunk->levelReference = read_u32(reader);
    for (CartTimer& timer : chunk->postTimers) {
        timer.usage = read_text(reader, TIMER_USAGE_SIZE);
        timer.value = read_u32(reader);
    }
    read_bytes(reader, RESERVED_SIZE);
    chunk->url = read_text(reader, CART_URL_SIZE);
    chunk->tagText = read_text(reader, reader.left);
    return true;
}

ChunkBytes build_cart_chunk(const CartChunk& chunk)
{
    ChunkBytes bytes;
    bytes.reserve(CART_FIXED_SIZE + chunk.tagText.size());
    for (const CartTextRow& row : CART_TEXTS) {
        put_text(bytes, chunk.*row.member, row.width);
    }
    put_u32(bytes, chunk.levelReference);
    for (const CartTimer& timer : chunk.postTimers) {
        put_text(bytes, timer.usage, TIMER_USAGE_SIZE);
        put_u32(bytes, timer.value);
    }
    bytes.insert(bytes.end(), RESERVED_SIZE, '\0');
    put_text(bytes, chunk.url, CART_URL_SIZE);
    bytes.insert(bytes.end(), chunk.tagText.begin(), chunk.tagText.end());
    // The tag text gets its NUL even when the size is already even, which then calls for a second
    // one; an odd size needs just this one.
    bytes.push_back('\0');
    if (bytes.size() % 2 != 0) {
        bytes.push_back('\0');
    }
    return bytes;
}
