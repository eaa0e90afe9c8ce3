// SPDX-License-Identifier: MIT
// The CPU program prints the same text on every target and CPU: each of the
// compared commands (this build's program, the same binary with the C
// library's FMA and AVX2 code switched off, and whatever other builds the
// configuration names: a clang build, an aarch64 build under qemu, ...)
// runs until the status block of tick 100 000 is out, and the texts through
// that block must be byte for byte the same.
#include "support/subprocess.h"
#include "support/text_difference.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each entry: words separated by spaces, NAME=value words first, then the
// program and its arguments (an emulator, say, and the program it runs).
const char *const COMPARED_COMMANDS[] = {
#include "compared_programs.inc"
};

constexpr const char *LAST_HEADER = "Evolution: 100000 │";

struct Command {
    std::string text;
    std::vector<std::string> argv;
    SubprocessOptions options;
};

// A program named without a directory is looked up in PATH.
std::string resolve(const std::string &name)
{
    if (name.find('/') != std::string::npos) return name;
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return name;
}

Command parse(const std::string &text)
{
    Command c{text, {}, {}};
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        if (c.argv.empty() && word.find('=') != std::string::npos)
            c.options.set_env.push_back(word);
        else
            c.argv.push_back(c.argv.empty() ? resolve(word) : word);
    }
    return c;
}

// The length of the text through the last status block, or 0 while that
// block is not complete.
std::size_t through_last_block(const std::string &out)
{
    const std::size_t header = out.find(LAST_HEADER);
    if (header == std::string::npos) return 0;
    const std::size_t end = out.find("\n\n", header);
    return end == std::string::npos ? 0 : end + 2;
}

TEST(SameTextTest, ThroughTheBlockOfTick100000OnEveryTarget)
{
    std::vector<Command> commands;
    for (const char *text : COMPARED_COMMANDS) commands.push_back(parse(text));
    if (commands.size() < 2)
        GTEST_SKIP() << "only this build's program: nothing to compare it with";

    // All at once: the native runs mostly sleep, an emulated one computes.
    std::vector<std::unique_ptr<Subprocess>> runs;
    for (const Command &c : commands) {
        runs.push_back(std::make_unique<Subprocess>(c.argv, c.options));
        ASSERT_TRUE(runs.back()->started()) << c.text;
    }
    std::vector<std::string> texts(commands.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    for (std::size_t left = commands.size(); left > 0;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no block of tick 100000 in time";
        for (std::size_t k = 0; k < runs.size(); ++k) {
            if (!texts[k].empty()) continue;
            Subprocess &run = *runs[k];
            // Another empty line ends the block once its header is out.
            const auto blank_lines = [](const std::string &s) {
                std::size_t n = 0;
                for (std::size_t at = s.find("\n\n"); at != std::string::npos;
                     at = s.find("\n\n", at + 1))
                    ++n;
                return n;
            };
            run.read_until("\n\n", 20, static_cast<int>(blank_lines(run.out()) + 1));
            if (const std::size_t n = through_last_block(run.out()); n > 0) {
                texts[k] = run.out().substr(0, n);
                run.signal(SIGINT);
                --left;
            } else {
                // A run that ended early fails the test now, not at the deadline.
                ASSERT_FALSE(run.output_ended())
                    << "\"" << commands[k].text
                    << "\" ended before the block of tick 100000: " << run.err();
            }
        }
    }
    for (std::size_t k = 1; k < texts.size(); ++k) {
        EXPECT_TRUE(texts[k] == texts[0])
            << "\"" << commands[k].text << "\" against \"" << commands[0].text << "\", "
            << first_line_difference(texts[k], texts[0]);
    }
    for (auto &run : runs) EXPECT_NE(run->wait(30000), -1);
}

}  // namespace
