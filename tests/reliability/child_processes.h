#pragma once
// What the tests that fork and kill processes share: a child's end, and a
// file's bytes.

#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>

// The child's exit status, or 1000 + the signal that ended it; -1 when it cannot be waited for.
inline int exit_status(pid_t child)
{
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

inline std::string bytes_of(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
