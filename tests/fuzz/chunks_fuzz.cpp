// The chunk parsers on arbitrary bytes, each taking them as a body of its
// kind. Whatever the bytes: no crash, records no larger than the bytes can
// hold, and a record that parsed builds bytes that parse to it again. The
// texts shown to users are UTF-8 whatever the bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chunks/broadcast.h"
#include "chunks/cart.h"
#include "chunks/channel_map.h"
#include "chunks/chunk_bytes.h"
#include "chunks/cue_points.h"
#include "chunks/peak.h"
#include "chunks/sampler.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Only records are compared, not bytes: the built chunk may differ from the input as long as it
// parses to an equal record. Record is named by the caller because it cannot be deduced from the
// arguments.
template <typename Record, typename Parse, typename Build>
void check_stable(const std::uint8_t* data, std::size_t size, Parse parse, Build build)
{
    Record record;
    if (!parse(data, size, &record)) {
        // A refused body is a valid outcome and ends the check.
        return;
    }
    const ChunkBytes built = build(record);
    Record again;
    FUZZ_CHECK(parse(built.data(), built.size(), &again));
    FUZZ_CHECK(again == record);
}

void check_utf8(const std::string& text)
{
    const std::string shown = text_as_utf8(text);
    // Text that is already converted must come through a second conversion unchanged.
    FUZZ_CHECK(text_as_utf8(shown) == shown);
    // A text of 10 bytes may take at most 20 once shown.
    FUZZ_CHECK(shown.size() <= 2 * text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check_stable<std::vector<CuePoint>>(data, size, parse_cue_chunk, build_cue_chunk);
    check_stable<std::vector<AdtlEntry>>(data, size, parse_adtl_list, build_adtl_list);
    check_stable<std::vector<AiffMarker>>(data, size, parse_aiff_markers, build_aiff_markers);
    check_stable<SamplerChunk>(data, size, parse_sampler_chunk, build_sampler_chunk);
    check_stable<InstrumentChunk>(data, size, parse_instrument_chunk, build_instrument_chunk);
    check_stable<AcidChunk>(data, size, parse_acid_chunk, build_acid_chunk);
    check_stable<BroadcastChunk>(data, size, parse_broadcast_chunk, build_broadcast_chunk);
    check_stable<CartChunk>(data, size, parse_cart_chunk, build_cart_chunk);

    // What the records hold never outgrows the bytes.
    std::vector<CuePoint> points;
    if (parse_cue_chunk(data, size, &points)) {
        // A cue point takes 24 bytes, so a 52-byte body, 4 of count and 48 of points, can hold 2.
        FUZZ_CHECK(points.size() <= size / 24);
    }
    std::vector<AdtlEntry> entries;
    if (parse_adtl_list(data, size, &entries)) {
        std::size_t held = 0;
        for (const AdtlEntry& entry : entries) {
            // Each entry costs an 8-byte header and a 4-byte cue identifier besides its text.
            // Entries vary in length, so their costs are summed.
            held += 12 + entry.text.size();
            check_utf8(entry.text);
        }
        FUZZ_CHECK(held <= size);
    }
    std::vector<AiffMarker> markers;
    if (parse_aiff_markers(data, size, &markers)) {
        // The smallest marker is a 2-byte identifier, a 4-byte position and a name's length byte.
        FUZZ_CHECK(markers.size() <= size / 7);
    }
    SamplerChunk sampler;
    if (parse_sampler_chunk(data, size, &sampler)) {
        // Two loops and 5 bytes of sampler data need 36 + 48 + 5 = 89 bytes.
        FUZZ_CHECK(36 + 24 * sampler.loops.size() + sampler.samplerData.size() <= size);
    }
    BroadcastChunk bext;
    if (parse_broadcast_chunk(data, size, &bext)) {
        // The subtraction is unsigned, so it is a bound only when size is at least
        // BROADCAST_FIXED_SIZE.
        FUZZ_CHECK(bext.codingHistory.size() <= size - BROADCAST_FIXED_SIZE);
        check_utf8(bext.description);
        check_utf8(bext.codingHistory);
    }
    CartChunk cart;
    if (parse_cart_chunk(data, size, &cart)) {
        check_utf8(cart.tagText);
    }

    for (const ByteOrder order : { ByteOrder::Little, ByteOrder::Big }) {
        // The count is fitted to the body, 8 bytes and then 8 a channel: 24 bytes give 2. Under 16
        // it stays 1, which also keeps size - 8 from wrapping.
        const int channels = size >= 16 ? static_cast<int>((size - 8) / 8) : 1;
        PeakChunk peak;
        if (parse_peak_chunk(data, size, channels, order, &peak)) {
            const ChunkBytes built = build_peak_chunk(peak, order);
            PeakChunk again;
            FUZZ_CHECK(parse_peak_chunk(built.data(), built.size(), channels, order, &again) && again == peak);
        }
    }

    std::uint32_t mask = 0;
    if (parse_format_channel_mask(data, size, &mask)) {
        int channels = 0;
        // Each pass clears the lowest set bit, so mask 1011 in binary counts 3 channels.
        for (std::uint32_t bits = mask; bits != 0; bits &= bits - 1) {
            ++channels;
        }
        // The extra element keeps data() pointing at real storage when the mask is 0.
        std::vector<int> positions(static_cast<std::size_t>(channels) + 1);
        if (channel_mask_positions(mask, channels, positions.data())) {
            std::uint32_t rebuilt = 0;
            FUZZ_CHECK(channel_mask_of(positions.data(), channels, &rebuilt) && rebuilt == mask);
        }
    }
    return 0;
}
