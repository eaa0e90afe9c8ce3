// SPDX-License-Identifier: MIT
// Checkpoints: digests checked against OpenSSL, verification and tampering,
// and the numbers' text the same whatever locale the caller has set.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <math.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cfloat>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "container_test_support.h"

namespace {

using Digest = std::array<uint8_t, 32>;

// Gives the reference digest from a second implementation, so the library's own SHA-256 is not
// checked against itself. SHA-256 yields 32 bytes, exactly the size of the array.
Digest openssl_sha256(const void *data, size_t length)
{
    Digest d{};
    unsigned int size = 0;
    EVP_Digest(data, length, d.data(), &size, EVP_sha256(), nullptr);
    return d;
}

// Copies a digest field into a std::array, which compares by content where a bare array would
// decay to a pointer. The parameter accepts only arrays of exactly 32 bytes.
Digest bytes_of(const uint8_t (&field)[32])
{
    Digest d;
    memcpy(d.data(), field, 32);
    return d;
}

// Releases a checkpoint with free() rather than delete, also when a failed ASSERT leaves the test
// early.
struct CheckpointDeleter {
    void operator()(Checkpoint *cp) const { free(cp); }
};
using CheckpointPtr = std::unique_ptr<Checkpoint, CheckpointDeleter>;

// Builds a context whose coefficients cover the awkward texts: too long for a slot, rounded to
// zero, and negative but rounded to zero. The cycle gives the seeds real fitness values and a new
// order. It also reads the clock, so callers that need repeatable seeds must fix the second first.
VectorContext busy_context()
{
    VectorContext ctx = {};
    ctx.context_id = 0xdeadbeefcafeb800u;
    breathing_initialize_seeds(&ctx);
    const double reals[12] = {0.25, -1.5,       3.0, 123456789.0, -12345678.25, 1e-7,
                              0,    -0.0000004, 2.5, 7,           -7,           0.5};
    for (int j = 0; j < 12; ++j) ctx.k_fourier.coefficients[j] = ComplexCoefficient{reals[j], 1.0};
    breathing_perform_cycle(&ctx, 1);
    return ctx;
}

TEST(CheckpointCreateTest, DigestsMatchOpenSsl)
{
    container_test::FixedClock clock(1700000000);
    VectorContext ctx = busy_context();
    CheckpointPtr cp(checkpoint_create(&ctx, 42));
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(cp->sequence_number, 42u);
    EXPECT_EQ(cp->timestamp, 1700000000u);
    char dna[22];
    // 21 letters and the terminator fill the 22 bytes.
    dna_encode_state(&ctx, dna, sizeof dna);
    EXPECT_STREQ(cp->dna, dna);
    for (int s = 0; s < 8; ++s) EXPECT_EQ(cp->seed_fitness[s], ctx.seeds[s].fitness);

    // Slots of 16 bytes, texts cut to 15 characters ("123456789.000000" loses its last 0).
    const char *texts[12] = {"0.250000",        "-1.500000", "3.000000",  "123456789.00000",
                             "-12345678.25000", "0.000000",  "0.000000",  "-0.000000",
                             "2.500000",        "7.000000",  "-7.000000", "0.500000"};
    // The block starts zeroed, so each 16-byte slot is the text followed by zero bytes, at least
    // one even after a 15-character text. The imaginary parts, all 1.0 here, do not enter the
    // digest.
    uint8_t block[192] = {};
    for (int j = 0; j < 12; ++j) memcpy(block + 16 * j, texts[j], strlen(texts[j]));
    EXPECT_EQ(bytes_of(cp->coefficient_hash), openssl_sha256(block, sizeof block));
    // The digest covers the 21 letters without the terminator.
    EXPECT_EQ(bytes_of(cp->dna_hash), openssl_sha256(dna, 21));
    // The combined digest is taken over the 64 raw bytes of the other two, coefficients first;
    // swapping the halves would give another value.
    uint8_t pair[64];
    memcpy(pair, cp->coefficient_hash, 32);
    memcpy(pair + 32, cp->dna_hash, 32);
    EXPECT_EQ(bytes_of(cp->combined_hash), openssl_sha256(pair, 64));
    // The record's own hash covers number, second and DNA joined by colons, with both numbers in
    // decimal and no terminator.
    std::string text = "42:1700000000:" + std::string(dna);
    EXPECT_EQ(bytes_of(cp->hash), openssl_sha256(text.data(), text.size()));
}

TEST(CheckpointCreateTest, ZeroNumberAtTimeZeroHashesZeroColonZero)
{
    container_test::FixedClock clock(0);
    VectorContext ctx = {};
    breathing_initialize_seeds(&ctx);
    CheckpointPtr cp(checkpoint_create(&ctx, 0));
    ASSERT_NE(cp, nullptr);
    EXPECT_STREQ(cp->dna, "AAGGTAAGGTAACAAGGTAAG");
    const std::string text = "0:0:AAGGTAAGGTAACAAGGTAAG";
    EXPECT_EQ(bytes_of(cp->hash), openssl_sha256(text.data(), text.size()));
    uint8_t block[192] = {};
    // A zero coefficient is still written out as 0.000000, so its slot is not empty.
    for (int j = 0; j < 12; ++j) memcpy(block + 16 * j, "0.000000", 8);
    EXPECT_EQ(bytes_of(cp->coefficient_hash), openssl_sha256(block, sizeof block));
    EXPECT_TRUE(checkpoint_verify(cp.get()));
}

TEST(CheckpointCreateTest, SameSecondSameRecordOtherSecondOnlyTimeAndHash)
{
    container_test::FixedClock clock(1000);
    VectorContext ctx = busy_context();
    CheckpointPtr a(checkpoint_create(&ctx, 7));
    CheckpointPtr b(checkpoint_create(&ctx, 7));
    container_test::FixedClock::set(1001);
    CheckpointPtr c(checkpoint_create(&ctx, 7));
    ASSERT_TRUE(a && b && c);
    // The comparison covers every byte of the two allocations, padding included, so
    // checkpoint_create must not leave any byte unset.
    EXPECT_EQ(memcmp(a.get(), b.get(), sizeof(Checkpoint)), 0);
    Checkpoint later = *c;
    EXPECT_EQ(later.timestamp, 1001u);
    EXPECT_NE(bytes_of(later.hash), bytes_of(a->hash));
    // With the time and the hash put back, all remaining bytes must match, so nothing else in the
    // record may depend on the second.
    later.timestamp = a->timestamp;
    memcpy(later.hash, a->hash, 32);
    EXPECT_EQ(memcmp(&later, a.get(), sizeof later), 0);
}

// Verification rests on three digests: the combined one must be the digest of the other two. A
// changed bit in any of them breaks that relation, while the remaining fields take no part in it
// and leave the result true.
TEST(CheckpointVerifyTest, TamperingOnlyWithTheChainFails)
{
    VectorContext ctx = busy_context();
    CheckpointPtr fresh(checkpoint_create(&ctx, 3));
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(checkpoint_verify(fresh.get()));
    const struct {
        const char *field;
        size_t offset;
        size_t size;
        bool still_valid;
    } rows[] = {
        {"sequence_number", offsetof(Checkpoint, sequence_number), 8, true},
        {"timestamp", offsetof(Checkpoint, timestamp), 8, true},
        {"hash", offsetof(Checkpoint, hash), 32, true},
        {"dna", offsetof(Checkpoint, dna), 21, true},
        {"seed_fitness", offsetof(Checkpoint, seed_fitness), 64, true},
        {"coefficient_hash", offsetof(Checkpoint, coefficient_hash), 32, false},
        {"dna_hash", offsetof(Checkpoint, dna_hash), 32, false},
        {"combined_hash", offsetof(Checkpoint, combined_hash), 32, false},
    };
    for (const auto &row : rows) {
        // The first, middle and last byte are tried, for a 32-byte digest 0, 16 and 31, so a check
        // that stops short of the end is noticed.
        for (size_t byte : {size_t{0}, row.size / 2, row.size - 1}) {
            SCOPED_TRACE(std::string(row.field) + " byte " + std::to_string(byte));
            // Each round starts from an untouched copy, so exactly one bit differs from the valid
            // record.
            Checkpoint copy = *fresh;
            reinterpret_cast<uint8_t *>(&copy)[row.offset + byte] ^= 0x01;
            EXPECT_EQ(checkpoint_verify(&copy), row.still_valid);
        }
    }
}

TEST(CheckpointCreateTest, AllocationFailureGivesNull)
{
    VectorContext ctx = {};
    container_test::FailingAllocator failing(failing_from(1));
    EXPECT_EQ(checkpoint_create(&ctx, 1), nullptr);
}

TEST(FixedTextTest, SameBytesAsPrintfInTheCLocale)
{
    // snprintf follows the process locale, so it can serve as the reference only while the decimal
    // separator is a point.
    ASSERT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> values = {0.0,
                                  -0.0,
                                  nan,
                                  -nan,
                                  inf,
                                  -inf,
                                  DBL_MAX,
                                  -DBL_MAX,
                                  DBL_MIN,
                                  -DBL_MIN,
                                  4.9e-324,
                                  0.5,
                                  0.05,
                                  0.0005,
                                  0.0000005,
                                  -0.0000005,
                                  999999.9999995,
                                  1e15,
                                  1e16,
                                  1e17,
                                  9007199254740993.0,
                                  123456789.0,
                                  -12345678.25};
    // Halfway cases of every precision used: odd multiples of 2^-(d+1) end in
    // a 5 just past the d-th decimal (printf rounds them to even).
    for (int d = 1; d <= 7; ++d)
        for (int k = -301; k <= 301; k += 2) values.push_back(ldexp(k, -(d + 1)));
    // Random bit patterns of every magnitude, and ordinary-sized values.
    std::mt19937_64 bits(20270101);
    std::uniform_real_distribution<double> ordinary(-2e6, 2e6);
    for (int i = 0; i < 20000; ++i) {
        // Random bits spread evenly over the exponents, so few of these values are of everyday
        // size, and about one in 2048 is an infinity or a NaN. The second distribution supplies
        // the ordinary numbers.
        uint64_t pattern = bits();
        double v;
        // Copying the bytes keeps the bit pattern; a cast would convert the integer's value
        // instead.
        memcpy(&v, &pattern, sizeof v);
        values.push_back(v);
        values.push_back(ordinary(bits));
    }
    // Halfway cases show the rounding rule: with one decimal, 0.25 becomes 0.2 and 0.75 becomes
    // 0.8, both to the even digit.
    for (int decimals : {1, 2, 3, 6}) {
        for (double v : values) {
            // The longest text is that of -DBL_MAX with six decimals: a sign, 309 digits, the
            // point and 6 digits make 317 characters.
            char printed[400];
            int n = snprintf(printed, sizeof printed, "%.*f", decimals, v);
            container_detail::FixedText t = container_detail::fixed_text(v, decimals);
            ASSERT_EQ(std::string(t.text, t.length), std::string(printed, static_cast<size_t>(n)))
                << "value " << std::hexfloat << v << ", " << decimals << " decimals";
            ASSERT_EQ(t.text[t.length], '\0');
        }
    }
}

// While alive, the process runs in a German locale, whose decimal point is a
// comma: de_DE.UTF-8 where it is installed, otherwise one made with localedef
// into a scratch folder named by LOCPATH. ready() tells whether it is set.
class GermanLocale {
public:
    // Tries the installed locale first and builds one only if that fails. Any step that fails
    // returns with ready_ still false, which the user of the object must test.
    GermanLocale()
    {
        if (set()) return;
        std::string pattern =
            (std::filesystem::temp_directory_path() / "container-locale-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        // Recorded before localedef runs, so the destructor removes the folder even if making the
        // locale fails.
        folder_ = pattern;
        if (!make_locale()) return;
        // LOCPATH must be in the environment before the second attempt, because setlocale looks
        // there for the new locale.
        setenv("LOCPATH", folder_.c_str(), 1);
        set();
    }
    // Puts the process back into the C locale, which other tests in the same process rely on.
    // LOCPATH is unset only when a folder was made here, and the error code keeps a failed removal
    // from throwing out of the destructor.
    ~GermanLocale()
    {
        setlocale(LC_ALL, "C");
        if (!folder_.empty()) {
            unsetenv("LOCPATH");
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }
    GermanLocale(const GermanLocale &) = delete;
    GermanLocale &operator=(const GermanLocale &) = delete;
    bool ready() const { return ready_; }

private:
    // Accepts the locale by its effect, not just its name: 0.5 has to print as 0,5. Otherwise the
    // comparison between locales would prove nothing.
    bool set()
    {
        if (setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) return false;
        char text[8];
        snprintf(text, sizeof text, "%.1f", 0.5);
        ready_ = strcmp(text, "0,5") == 0;
        return ready_;
    }
    // localedef in a process group of its own, silenced, ended within a minute.
    bool make_locale()
    {
        // The slash in the path makes localedef write to this folder instead of the system's
        // locale archive. The last part must match the name given to setlocale.
        std::string target = folder_ + "/de_DE.UTF-8";
        const char *argv[] = {"localedef", "-c",    "-i",           "de_DE",
                              "-f",        "UTF-8", target.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child the leader of a new group with its own pid as number, so a later
        // kill(-pid) reaches its helpers too but not the test process.
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t pid = 0;
        // posix_spawnp returns the error number itself, for instance when localedef is not on the
        // PATH.
        int failed = posix_spawnp(&pid, "localedef", &actions, &attributes,
                                  const_cast<char *const *>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (failed != 0) return false;
        int status = 0;
        // waitpid with WNOHANG returns 0 while the child runs. 600 waits of 100000 microseconds
        // make up the minute.
        for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
            if (waited == 600) {
                kill(-pid, SIGKILL);
                // The killed child is still waited for, so that no zombie remains.
                waitpid(pid, &status, 0);
                return false;
            }
            usleep(100000);
        }
        // The output decides, not the exit status: with -c localedef writes the locale despite
        // warnings, yet may then exit with a status other than 0.
        return std::filesystem::exists(target);
    }

    // Empty while no scratch folder has been made; the destructor relies on this.
    std::string folder_;
    bool ready_ = false;
};

// Everything a caller sees of one container's life: the printed lines and
// a checkpoint's bytes, at a fixed second.
struct Observed {
    std::string text;
    Checkpoint checkpoint;
};

// Runs a container from creation to destruction under the current locale and returns what came
// out. The checkpoint is copied by value, so it outlives both its allocation and the container. If
// the container or the checkpoint cannot be created, the record stays zeroed.
Observed observe_container()
{
    container_test::FixedClock clock(1700000000);
    Observed seen = {};
    std::vector<double> k(96), gamma(96), phase(96);
    for (size_t j = 0; j < 96; ++j) {
        k[j] = 0.5 + 0.003 * static_cast<double>(j);
        gamma[j] = 0.1 - 0.0007 * static_cast<double>(j);
        phase[j] = 0.019 * static_cast<double>(j);
    }
    seen.text = capture([&](FILE *out) {
        FrameworkContainer *c = container_detail::container_create_to(out, "locale");
        if (c == nullptr) return;
        container_detail::container_initialize_to(out, c);
        container_detail::context_set_trajectory_to(out, &c->context, k.data(), 96, gamma.data(),
                                                    96, phase.data(), 96);
        breathing_perform_cycle(&c->context, 4);
        // 3.25 is exact in binary and has a fraction, so the statistics line shows the decimal
        // separator without any rounding.
        c->compression_ratio = 3.25;
        CheckpointPtr cp(checkpoint_create(&c->context, 9));
        if (cp != nullptr) seen.checkpoint = *cp;
        container_detail::container_print_stats_to(out, c);
        // Destroying inside the capture makes the closing lines part of the compared text.
        container_detail::container_destroy_to(out, c);
    });
    return seen;
}

TEST(CheckpointLocaleTest, GermanLocaleChangesNeitherDigestsNorPrintedLines)
{
    const Observed in_c = observe_container();
    // The checkpoint was made with number 9, so 0 means that none was created. Without this check
    // two zeroed records would pass as equal.
    ASSERT_NE(in_c.checkpoint.sequence_number, 0u);
    // The numbers printed and hashed, as the C locale writes them.
    EXPECT_NE(in_c.text.find("(3.0×)"), std::string::npos) << in_c.text;
    EXPECT_NE(in_c.text.find(" Compression: 3.25×\n"), std::string::npos) << in_c.text;
    // Constructed only after the C run is recorded, since it switches the whole process. It stays
    // alive to the end of the test, so the second run happens entirely under the German locale.
    GermanLocale german;
    if (!german.ready()) GTEST_SKIP() << "no German locale, and localedef could not make one";
    const Observed in_german = observe_container();
    EXPECT_EQ(in_german.text, in_c.text);
    // A decimal comma in a coefficient's text, such as 0,250000, would change the coefficient
    // digest and with it the combined one.
    EXPECT_EQ(memcmp(&in_german.checkpoint, &in_c.checkpoint, sizeof(Checkpoint)), 0);
}

}  // namespace
