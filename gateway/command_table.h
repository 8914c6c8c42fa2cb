#pragma once
// The six commands and the routines that run them. Row i (1-based) is the
// host's function index i, so the loader registers the names in this order.

#include <iterator>
#include <string_view>

#include "gateway/host_interface.h"

// Command routines take the command name and its length, as the host's
// adapter passes them (GatefuncS), and return 0 unless their own text says otherwise.
extern "C" {
SONATIL_EXPORT int gw_sonatil_();
SONATIL_EXPORT int sci_sfversion(char* commandName, int nameLength);
SONATIL_EXPORT int sci_sfread(char* commandName, int nameLength);
SONATIL_EXPORT int sci_sfgetstring(char* commandName, int nameLength);
SONATIL_EXPORT int sci_sfsetstring(char* commandName, int nameLength);
SONATIL_EXPORT int sci_sfwrite(char* commandName, int nameLength);
SONATIL_EXPORT int sci_sfsupportedformat(char* commandName, int nameLength);
}

using CommandAdapter = int (*)(char* commandName, GatefuncS routine);

struct CommandRow {
    CommandAdapter adapter;
    GatefuncS routine;
    const char* name;
};

// build: the loader is generated from these rows; keep one row per line.
inline constexpr CommandRow COMMAND_TABLE[] = {
    { sci_gateway_without_putlhsvar, sci_sfversion, "sfversion" },
    { sci_gateway_without_putlhsvar, sci_sfread, "sfread" },
    { sci_gateway_without_putlhsvar, sci_sfgetstring, "sfgetstring" },
    { sci_gateway_without_putlhsvar, sci_sfsetstring, "sfsetstring" },
    { sci_gateway_without_putlhsvar, sci_sfwrite, "sfwrite" },
    { sci_gateway_without_putlhsvar, sci_sfsupportedformat, "sfsupportedformat" },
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
