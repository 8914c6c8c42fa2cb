// sfgetstring on arbitrary file contents, through the test host: all texts
// with one and with two outputs, and one key; then sfinfo, which opens the
// file the same way and lists the same texts. Whatever the bytes: no crash,
// nothing left held, one report or a well-formed answer.

#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_file.h"
#include "gateway/command_table.h"
#include "tests/host/test_host.h"

using test_host::host;
using test_host::Variable;
using test_host::VariableType;

namespace {

constexpr int SFGETSTRING_ROW = command_row("sfgetstring");
constexpr int SFINFO_ROW = command_row("sfinfo");
constexpr int SLOT_COUNT = 16;

void call(std::vector<Variable> inputs, int outputCount, int row = SFGETSTRING_ROW)
{
    test_host::prepare(std::move(inputs), outputCount);
    test_host::call_row(row);
    FUZZ_CHECK(test_host::take_what_calls_left_held().empty());
    if (!host.errors.empty()) {
        FUZZ_CHECK(host.errors.size() == 1 && host.returnArgumentsCalls == 0);
    } else {
        FUZZ_CHECK(host.returnArgumentsCalls == 1);
    }
}

bool is_column_of_texts(const Variable& v)
{
    return v.type == VariableType::String && v.rows == SLOT_COUNT && v.columns == 1 &&
           v.texts.size() == static_cast<std::size_t>(SLOT_COUNT);
}

bool is_empty_matrix(const Variable& v)
{
    return v.type == VariableType::Double && v.rows == 0 && v.columns == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& file = fuzz_file::holding(data, size);

    call({ test_host::text(file) }, 1);
    const bool opened = host.errors.empty();
    std::size_t textsHeld = 0;
    if (opened) {
        FUZZ_CHECK(is_column_of_texts(host.created.at(2)));
        for (const std::string& text : host.created.at(2).texts) {
            textsHeld += text.empty() ? 0 : 1;
        }
    }

    call({ test_host::text(file) }, 2);
    FUZZ_CHECK(host.errors.empty() == opened);
    if (opened) {
        const Variable& keys = host.created.at(2);
        const Variable& values = host.created.at(3);
        FUZZ_CHECK((is_column_of_texts(keys) && is_column_of_texts(values)) ||
                   (is_empty_matrix(keys) && is_empty_matrix(values)));
    }

    for (const char* key : { "title", "comment" }) {
        call({ test_host::text(file), test_host::text(key) }, 2);
        FUZZ_CHECK(host.errors.empty() == opened);
    }

    // The test host, stricter than Scilab, refuses a text that is no UTF-8
    // as a wide string: sfinfo may then fail where sfgetstring did not.
    call({ test_host::text(file) }, 1, SFINFO_ROW);
    FUZZ_CHECK(opened || !host.errors.empty());
    if (host.errors.empty()) {
        const Variable& info = host.created.at(2);
        FUZZ_CHECK(info.type == VariableType::Struct);
        FUZZ_CHECK(info.field("texts").fieldNames.size() == textsHeld);
    }
    return 0;
}
