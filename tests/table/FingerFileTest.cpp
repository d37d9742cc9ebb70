// Reading Finger.dat: the exact bytes, the cut at 24831, the flag; and the load that follows.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FingerData.h"
#include "FingerTable.h"
#include "TableTestSupport.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

// A fresh directory, made the current one for the test's lifetime.
class FingerFileTest : public ::testing::Test {
  protected:
    // The tests use the bare name "Finger.dat", which resolves in the current directory; entering
    // a new one keeps the cases apart.
    void SetUp() override { dir_.Enter(); }
    // Binary mode and an explicit length, so that zero bytes and line ends reach the file
    // unchanged.
    static void WriteFile(const std::string& bytes) {
        std::ofstream out("Finger.dat", std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    TempDir dir_{"tolva-table"};
};

struct ReadCase {
    const char* label;
    // Differs from an empty string, which makes a file of no bytes.
    std::optional<std::string> file;  // none: no file at all
    // Expected bRead. It can be false although bytes were stored, as when the first one is zero.
    bool result;
    std::string stored;  // the buffer's bytes; every byte after them must be zero
};
// Cases print as their label, in test output and in the test list.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.label;
}

// The letter depends only on its position, so the first 24831 bytes of Bytes(24900) equal
// Bytes(24831), and a shifted or lost byte would show.
std::string Bytes(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += static_cast<char>('a' + i % 26);
    }
    return s;
}

// Texts with a zero inside are given with their length, 11 and 17, since a plain literal would end
// at that zero.
const ReadCase kReadCases[] = {
    {"Missing", std::nullopt, false, ""},
    {"Empty", "", false, ""},
    {"StartsWithZero", std::string("\0[default]x", 11), false, std::string("\0[default]x", 11)},
    {"EveryByteKept", "x[default]\r\n\t a\n\r\xff\x80\r\n", true,
     "x[default]\r\n\t a\n\r\xff\x80\r\n"},
    {"BytesAfterZeroKept", std::string("[default]a\0[joe]b", 17), true,
     std::string("[default]a\0[joe]b", 17)},
    {"Exactly24831", Bytes(24831), true, Bytes(24831)},
    {"LongerThan24831", Bytes(24900), true, Bytes(24831)},
};

class ReadFingerFileTest : public FingerFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadFingerFileTest, StoresTheFileBytes) {
    const ReadCase& c = GetParam();
    if (c.file) {
        WriteFile(*c.file);
    }
    // Not zeroed beforehand: what follows the stored bytes must still read as zero.
    auto buffer = std::make_unique<FileBuffer>();
    // Filled with a byte that no case stores, so any part the read leaves unwritten shows up as
    // 'Z'.
    std::memset(buffer->sz, 'Z', sizeof buffer->sz);

    const FingerFileRead read = ReadFingerFile(buffer->sz);
    EXPECT_EQ(read.bRead, c.result);
    // Neither a missing file nor one cut at the limit gives a warning at this stage.
    EXPECT_TRUE(read.warnings.empty());

    std::string expected = c.stored;
    // Padded with zeros to the full buffer, so the comparison covers the tail as well as the
    // stored bytes.
    expected.resize(kFileTextSize, '\0');
    EXPECT_EQ(std::string(buffer->sz, sizeof buffer->sz), expected);
}

INSTANTIATE_TEST_SUITE_P(File, ReadFingerFileTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(FingerFileTest, PathOverloadReadsTheNamedFile) {
    {
        // The inner scope closes the stream, which flushes the text to disk before it is read.
        std::ofstream out("other.dat", std::ios::binary);
        out << "[default]\r\n";
    }
    auto buffer = std::make_unique<FileBuffer>();
    EXPECT_TRUE(ReadFingerFile(dir_.File("other.dat").c_str(), buffer->sz).bRead);
    EXPECT_STREQ(buffer->sz, "[default]\r\n");
    // No such file exists here, so a true result would mean that the path given was ignored.
    EXPECT_FALSE(ReadFingerFile("Finger.dat", buffer->sz).bRead);
}

// A failed read still gives a usable table: callers get a non-null, empty one whose status is the
// missing [default], without a warning or a box.
TEST_F(FingerFileTest, MissingFileLoadsAnEmptyTable) {
    BoxRecorder recorder;
    const FingerFileLoad load = LoadFingerFile("Finger.dat");
    EXPECT_FALSE(load.bRead);
    ASSERT_NE(load.table, nullptr);
    EXPECT_EQ(load.table->SectionCount(), 0);
    EXPECT_EQ(load.table->Status(), TS_NO_DEFAULT);
    EXPECT_TRUE(load.warnings.empty());
    EXPECT_TRUE(recorder.boxes.empty());
}

// Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero has no end, so a
// plain open and read could hang. The device is reached through a symlink, so the kind that counts
// is the target's.
TEST_F(FingerFileTest, AFileThatIsNotRegularIsNotReadAndSaysWhy) {
    struct Case {
        const char* label;
        std::function<void()> make;
    } cases[] = {
        {"FIFO without a writer", [] { ASSERT_EQ(mkfifo("Finger.dat", 0644), 0); }},
        {"device that never ends", [] { fs::create_symlink("/dev/zero", "Finger.dat"); }},
        {"directory", [] { fs::create_directory("Finger.dat"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.make();
        auto buffer = std::make_unique<FileBuffer>();
        BoxRecorder recorder;
        const FingerFileRead read = ReadFingerFile(buffer->sz);  // at once: no FIFO waited on
        EXPECT_FALSE(read.bRead);
        EXPECT_EQ(std::string(buffer->sz, sizeof buffer->sz), std::string(kFileTextSize, '\0'));
        // The reason comes back as a warning for the caller to show; the recorder confirms that
        // the read itself opened no box.
        EXPECT_EQ(read.warnings,
                  (std::vector<Box>{{"Error: Finger.dat is not a regular file (a FIFO, device or "
                                     "directory) and is not read.",
                                     MB_ICONSTOP}}));
        EXPECT_TRUE(recorder.boxes.empty());
        // Frees the name for the next case. For the symlink this removes the link and not the
        // device it points to.
        fs::remove("Finger.dat");
    }
}

// The stored part, 24831 bytes, is itself over the size allowed, so the table reports the file as
// too big. That is told through Status alone; the only warning is the one for the cut text.
TEST_F(FingerFileTest, OverlongFileWarnsForCutTextsBeforeItsStatus) {
    WriteFile("[default]" + std::string(24900, 't') + "[joe]j");
    BoxRecorder recorder;
    const FingerFileLoad load = LoadFingerFile("Finger.dat");
    ASSERT_TRUE(load.bRead);

    EXPECT_EQ(load.table->SectionCount(), 1);  // "[joe]" lies beyond the stored bytes
    EXPECT_EQ(load.table->Status(), TS_FILE_TOO_BIG);
    EXPECT_EQ(load.warnings, (std::vector<Box>{{TextCutWarning("[default]"), MB_ICONEXCLAMATION}}));
    // One less than the 2016 bytes named in the warning.
    EXPECT_EQ(std::string(load.table->Entry(0).szText), std::string(2015, 't'));
    EXPECT_TRUE(recorder.boxes.empty());
}

}  // namespace
