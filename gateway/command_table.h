#pragma once
// The commands and the routines that run them. Row i (1-based) is the
// host's function index i, so the loader registers the names in this order.

#include <iterator>
#include <string_view>

#include "gateway/host_interface.h"

// Command routines take the command name and its length, as the host's
// adapter passes them (GatefuncS), and return 0 unless their own text says otherwise.
extern "C" {
SONATIL_EXPORT int gw_sonatil_();
#define SONATIL_COMMAND(name, folder) SONATIL_EXPORT int sci_##name(char* commandName, int nameLength);
#include "gateway/command_list.def"
#undef SONATIL_COMMAND
}

using CommandAdapter = int (*)(char* commandName, GatefuncS routine);

struct CommandRow {
    CommandAdapter adapter;
    GatefuncS routine;
    const char* name;
};

inline constexpr CommandRow COMMAND_TABLE[] = {
#define SONATIL_COMMAND(name, folder) { sci_gateway_without_putlhsvar, sci_##name, #name },
#include "gateway/command_list.def"
#undef SONATIL_COMMAND
};

inline constexpr int COMMAND_COUNT = static_cast<int>(std::size(COMMAND_TABLE));

// The 1-based row of a command name, or 0 when the table has none.
constexpr int command_row(std::string_view name)
{
    for (int row = 0; row < COMMAND_COUNT; ++row) {
        if (name == COMMAND_TABLE[row].name) {
            return row + 1;
        }
    }
    return 0;
}
