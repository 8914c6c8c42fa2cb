// sfsetinfo on arbitrary file contents (RIFF, AIFF and CAF seeds), through
// the test host: sfinfo reads the marker fields, then sfsetinfo is given
// options that the last byte chooses: the fields as read (a copy back),
// fields of values taken from the bytes (whole frames near the file's
// length, or any double: NaN, huge, fractions; texts of any length; two
// loops of either mode and count; an instrument and a channel map of any
// values; a PEAK chunk asked or removed), or every field removed. Whatever
// the bytes: no crash, nothing left held, one report or %t; a refused edit
// leaves the file byte for byte; an edit that answers %t leaves a file whose
// frames and channels are unchanged and which holds the fields copied back
// as they were read.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "gateway/command_table.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/host/test_host.h"

using test_host::host;
using test_host::Variable;
using test_host::VariableType;

namespace {

constexpr int SFINFO_ROW = command_row("sfinfo");
constexpr int SFSETINFO_ROW = command_row("sfsetinfo");
// The fields sfsetinfo takes in the shapes sfinfo gives them (a channel
// map too, where the file has one).
const char* const COPIED_FIELDS[] = { "cues", "loops", "instrument", "broadcast", "cart" };
// Channel positions by the names sfinfo gives, a few of each kind.
const char* const POSITIONS[] = { "mono", "left", "right", "center", "lfe", "rear_left", "side_left", "side_right",
                                  "top_center", "ambisonic_b_w" };

// The edit renames within the file's directory: a real file in the working one.
const char* const FILE_NAME = "edited.wav";

void put_file(const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::fopen(FILE_NAME, "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, file) == size);
    FUZZ_CHECK(std::fclose(file) == 0);
}

std::vector<std::uint8_t> file_bytes()
{
    std::ifstream stream(FILE_NAME, std::ios::binary);
    return { std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>() };
}

// One call; false when it reported an error, which is then its only output.
bool call(std::vector<Variable> inputs, int row)
{
    test_host::prepare(std::move(inputs), 1);
    test_host::call_row(row);
    FUZZ_CHECK(test_host::take_what_calls_left_held().empty());
    if (!host.errors.empty()) {
        FUZZ_CHECK(host.errors.size() == 1 && host.returnArgumentsCalls == 0);
        return false;
    }
    FUZZ_CHECK(host.returnArgumentsCalls == 1);
    return true;
}

bool same(const Variable& a, const Variable& b)
{
    if (a.type != b.type || a.rows != b.rows || a.columns != b.columns || a.texts != b.texts ||
        a.boolean != b.boolean || a.fieldNames != b.fieldNames || a.real.size() != b.real.size() ||
        a.fieldValues.size() != b.fieldValues.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.real.size(); ++i) {
        if (a.real[i] != b.real[i] && !(std::isnan(a.real[i]) && std::isnan(b.real[i]))) {
            return false;
        }
    }
    for (std::size_t i = 0; i < a.fieldValues.size(); ++i) {
        if (!same(a.fieldValues[i], b.fieldValues[i])) {
            return false;
        }
    }
    return true;
}

// A number from the bytes at `at`: a whole one up to just past the file's
// last frame, or any double.
double number_at(const std::uint8_t* data, std::size_t size, std::size_t at, double frames)
{
    double value = 0;
    if (frames > 0) {
        value = at + 1 < size ? std::fmod(data[at] * 256.0 + data[at + 1], frames + 2) : 0;
    } else if (at + sizeof value <= size) {
        std::memcpy(&value, data + at, sizeof value);
    }
    return value;
}

Variable boolean(bool value)
{
    Variable made;
    made.type = VariableType::Boolean;
    made.rows = 1;
    made.columns = 1;
    made.boolean = value;
    return made;
}

// Printable text from the bytes, of any length up to `most`.
std::string text_at(const std::uint8_t* data, std::size_t size, std::size_t at, std::size_t most)
{
    std::string text;
    for (std::size_t i = at; i < size && text.size() < most; ++i) {
        text += static_cast<char>(' ' + data[i] % 95);
    }
    return text;
}

// Fields whose values come from the bytes, texts of about their longest:
// frames and times whole up to just past `length` (the file's frames), or
// any doubles when `length` is 0; as many channel positions as `channels`,
// or one more.
Variable odd_fields(const std::uint8_t* data, std::size_t size, double length, int channels)
{
    std::vector<double> frames;
    std::vector<std::string> labels;
    for (std::size_t k = 0; k < 3; ++k) {
        frames.push_back(k == 0 ? 1 + data[0] % 64 : number_at(data, size, 8 * k, length));
        labels.push_back(text_at(data, size, 40 + k, data[k % size] % 8));
    }
    const double start = number_at(data, size, 32, length);
    const std::size_t loops = 1 + data[6 % size] % 2;
    const auto first = [loops](auto a, auto b) { return loops == 1 ? std::vector<decltype(a)>{ a } : std::vector<decltype(a)>{ a, b }; };
    const std::string mode = data[7 % size] % 3 == 0 ? "alternating" : "forward";
    std::vector<std::string> positions;
    const int named = channels > 0 && channels < 64 ? channels + data[8 % size] % 2 : 1;
    for (int c = 0; c < named; ++c) {
        positions.push_back(POSITIONS[data[(9 + c) % size] % std::size(POSITIONS)]);
    }
    return test_host::struct_of({
        { "cues", test_host::struct_of({ { "frame", test_host::double_matrix(3, 1, frames) },
                                         { "label", test_host::text_matrix(3, 1, labels) } }) },
        { "loops", test_host::struct_of({ { "mode", test_host::text_matrix(int(loops), 1, first(mode, std::string("forward"))) },
                                          { "start", test_host::double_matrix(int(loops), 1, first(start, 1.0)) },
                                          { "end", test_host::double_matrix(int(loops), 1, first(start + data[1 % size], 2.0)) },
                                          { "count", test_host::double_matrix(int(loops), 1, first(data[2 % size] % 2 * 3.0, 0.0)) } }) },
        { "instrument", test_host::struct_of({ { "basenote", test_host::scalar(data[10 % size] % 130) },
                                               { "detune", test_host::scalar(data[11 % size] % 101 - 50.0) },
                                               { "velocity", test_host::double_matrix(1, 2, { 1, 127 }) } }) },
        { "channel_map", test_host::text_matrix(named, 1, positions) },
        { "peak", boolean(data[12 % size] % 2 == 0) },
        { "broadcast", test_host::struct_of({ { "description", test_host::text(text_at(data, size, 0, 200 + data[4 % size] % 64)) },
                                              { "time_reference", test_host::scalar(number_at(data, size, 24, length)) } }) },
        { "cart", test_host::struct_of({ { "title", test_host::text(text_at(data, size, 3, 60 + data[5 % size] % 8)) } }) },
    });
}

Variable removed_fields()
{
    std::vector<std::pair<std::string, Variable>> fields;
    for (const char* name : COPIED_FIELDS) {
        fields.push_back({ name, test_host::double_matrix(0, 0, {}) });
    }
    return test_host::struct_of(std::move(fields));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    put_file(data, size);
    if (!call({ test_host::text(FILE_NAME) }, SFINFO_ROW)) {
        return 0;
    }
    const Variable before = host.created.at(2);

    const int choice = data[size - 1] % 4;
    Variable options;
    if (choice == 0) {
        std::vector<std::pair<std::string, Variable>> fields;
        for (const char* name : COPIED_FIELDS) {
            fields.push_back({ name, before.field(name) });
        }
        if (before.field("channel_map").type == VariableType::String) {
            fields.push_back({ "channel_map", before.field("channel_map") });
        }
        options = test_host::struct_of(std::move(fields));
    } else if (choice == 1 || choice == 2) {
        const Variable& frames = before.field("frames");
        const Variable& channels = before.field("channels");
        options = odd_fields(data, size, choice == 1 && frames.real.size() == 1 ? frames.real[0] : 0,
                             channels.real.size() == 1 ? int(channels.real[0]) : 0);
    } else {
        options = removed_fields();
    }

    const bool answered = call({ test_host::text(FILE_NAME), options }, SFSETINFO_ROW);
    if (!answered) {
        FUZZ_CHECK(file_bytes() == std::vector<std::uint8_t>(data, data + size));
        return 0;
    }
    const Variable& ok = host.created.at(3);
    FUZZ_CHECK(ok.type == VariableType::Boolean && ok.boolean);

    FUZZ_CHECK(call({ test_host::text(FILE_NAME) }, SFINFO_ROW));
    const Variable& after = host.created.at(2);
    for (const char* name : { "frames", "channels", "rate", "format" }) {
        FUZZ_CHECK(same(after.field(name), before.field(name)));
    }
    if (choice == 0) {
        for (const char* name : COPIED_FIELDS) {
            FUZZ_CHECK(same(after.field(name), before.field(name)));
        }
        FUZZ_CHECK(before.field("channel_map").type != VariableType::String ||
                   same(after.field("channel_map"), before.field("channel_map")));
    }
    return 0;
}
