#pragma once

// Runs checks in a child process: for what a process can do only once (start
// a host, load a bundle) or must not keep (classes defined for a scenario).
// The child's failed checks are printed there and fail the test here.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

inline void expectPassesInChild(const std::function<void()>& checks) {
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        checks();
        std::fflush(stdout);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child's checks failed (see above)";
}

} // namespace testsupport
