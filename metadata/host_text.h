#pragma once
// A text the host handed over for an argument, given back with the host's
// matching release call when its owner goes out of scope, or earlier by release().

#include "gateway/host_interface.h"

struct HostText {
    char* text = nullptr;

    HostText() = default;
    explicit HostText(char* hostText) : text(hostText) {}
    HostText(const HostText&) = delete;
    HostText& operator=(const HostText&) = delete;
    ~HostText() { release(); }

    void release()
    {
        if (text != nullptr) {
            freeAllocatedSingleString(text);
            text = nullptr;
        }
    }
};
