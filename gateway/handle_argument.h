#pragma once
// Sound file handles as Scilab holds them: an mlist of type "sfhandle" whose
// fields are the handle's number, its file's name and its mode. The number
// is all the commands read; the name and the mode are for the user's eyes
// (the display overload %sfhandle_p shows them even once the file is closed).

#include "gateway/host_interface.h"

inline constexpr const char* HANDLE_FIELDS[] = { "sfhandle", "id", "path", "mode" };
inline constexpr int HANDLE_ID_ITEM = 2;  // the 1-based items of the fields
inline constexpr int HANDLE_PATH_ITEM = 3;
inline constexpr int HANDLE_MODE_ITEM = 4;

// What input `position` is to a command that also takes a handle there:
// an mlist of type "sfhandle", anything else, or a variable the host cannot
// reach (its record is then shown).
enum class HandleCheck { Handle, Other, Unreachable };
HandleCheck check_for_handle(int position);

// The handle's number; false once the failure has been reported (a handle
// without a number is reported as closed: it names no open file).
bool fetch_handle_id(const char* command, int position, double* id);

void report_closed_handle(const char* command, int position);

// Output k: a handle of this number, file name and mode name.
bool output_handle(const char* command, int k, double id, const char* path, const char* mode);
