// sfgetstring on arbitrary file contents, through the test host: all texts
// with one and with two outputs, and one key. Whatever the bytes: no crash,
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
constexpr int SLOT_COUNT = 16;

void call(std::vector<Variable> inputs, int outputCount)
{
    test_host::prepare(std::move(inputs), outputCount);
    test_host::call_row(SFGETSTRING_ROW);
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
    if (opened) {
        FUZZ_CHECK(is_column_of_texts(host.created.at(2)));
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
    return 0;
}
