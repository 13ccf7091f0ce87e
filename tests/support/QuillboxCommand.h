#pragma once

// Runs the quillbox command as a user would, on a data home of its own, and
// collects its exit status and output.

#include "foundation/Files.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

struct CommandOutcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Standard output goes to outputPath when one is given, else it is
// collected; standard input comes from inputPath, else from /dev/null. The
// data home is home unless dataHome names another.
inline CommandOutcome runQuillbox(const std::filesystem::path& home,
                                  const std::vector<std::string>& arguments,
                                  const char* outputPath = nullptr, const char* inputPath = nullptr,
                                  const char* dataHome = nullptr) {
    const auto outFile = home / "stdout";
    const auto errFile = home / "stderr";
    std::vector<std::string> words{QUILLBOX_COMMAND};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        setenv("QUILLBOX_HOME", dataHome ? dataHome : home.c_str(), 1);
        setenv("TMPDIR", home.c_str(), 1);
        const int in = open(inputPath ? inputPath : "/dev/null", O_RDONLY);
        const int out =
            open(outputPath ? outputPath : outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execv(QUILLBOX_COMMAND, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    CommandOutcome outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = foundation::readFile(outFile).value_or("");
    outcome.err = foundation::readFile(errFile).value_or("");
    return outcome;
}

} // namespace testsupport
