#pragma once
// Texts the host handed over for an argument, given back with the host's
// matching release call when their owner goes out of scope.

#include <memory>

#include "gateway/host_interface.h"

struct HostTextRelease {
    void operator()(char* text) const { freeAllocatedSingleString(text); }
};
using HostText = std::unique_ptr<char, HostTextRelease>;

struct HostWideTextRelease {
    void operator()(wchar_t* text) const { freeAllocatedSingleWideString(text); }
};
using HostWideText = std::unique_ptr<wchar_t, HostWideTextRelease>;
