// The program as a user meets it: arguments, exit codes, prompts, output
// names and every INI rule, each checked by its exact console text.
#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

const char banner[] = "\nTarnel Oskin v0.4.7 Linux 64-bit - ALPHA version - USE FOR TESTING ONLY\n";
// Printed at the end of runs that wait for a key. Tests that compare the whole output show by its
// presence or absence whether a run waits.
const char key_wait[] = "\nPress any key to continue\n";

struct IniCase {
  const char* name;
  const char* ini;
  // Matched as one unbroken piece, so an expectation of several lines also fixes their order and
  // that nothing is printed between them.
  const char* expected;  // must appear in the output
  int exit_code;
};

// Every case runs on a small text file; "..." marks the text the program
// must print for the line, then the exit code it must end with.
const IniCase ini_cases[] = {
    {"SpacesCaseAndComment", "  Fast_Mode = ON  ; comment\n", "INI: Enabled fast mode\n", 2},
    {"UnknownKeyShownProcessed", "FASTMODE=on\n", "ERROR: Invalid INI parameter: fastmode\n", 1},
    {"LastLineWins", "Verbose=on\nVerbose=off\n", "INI: Enabled verbose mode\nINI: Disabled verbose mode\n", 2},
    {"CrLfAndLinesWithoutKey", "just a line\r\n=orphan value\r\nBrute_Mode=off\r\n", "INI: Disabled brute mode\n", 2},
    {"BadSwitchValue", "Verbose=maybe\n", "ERROR: Invalid verbose value: maybe\n", 1},
    {"BadPreserveValue", "Preserve_Extension=1\n", "ERROR: Invalid Preserve extension mode: 1\n", 1},
    {"BadMethod", "Compression_Method=3\n", "ERROR: Invalid compression method value: 3\n", 1},
    {"MinimalSizeTwice", "Minimal_Size=4\nMinimal_Size=4\n", "\nERROR 9: Minimal identical size can only be set once\n", 9},
    {"MinimalSizeOverflow", "Minimal_Size=12345678901\n", "\nERROR 6: Identical bytes size bigger than 4 GB\n", 6},
    {"DepthOverflow", "Maximal_Recursion_Depth=12345678901\n", "\nERROR 7: Recursion depth too big\n", 7},
    {"DepthTwice", "Maximal_Recursion_Depth=1\nMaximal_Recursion_Depth=2\n", "\nERROR 8: Recursion depth can only be set once\n", 8},
    {"DepthTenDigits", "Maximal_Recursion_Depth=0000000003\n", "INI: Set maximal recursion depth to 3\n", 2},
    {"NonDigitsAddTheirTerm", "Minimal_Size=1a\n", "INI: Set minimal identical byte size to 59\n", 2},
    {"NegativeTermWraps", "Maximal_Recursion_Depth=-1\n", "INI: Set maximal recursion depth to -29\n", 2},
    {"MemoryTwice", "LZMA_Maximal_Memory=1\nLZMA_Maximal_Memory=1\n", "\nERROR 16: LZMA maximal memory can only be set once\n", 16},
    {"ThreadsTwice", "LZMA_Thread_Count=1\nLZMA_Thread_Count=1\n", "\nERROR 17: LZMA thread count can only be set once\n", 17},
    {"FiltersTwice", "LZMA_Filters=X\nLZMA_Filters=X\n", "\nERROR 18: Unknown error\n", 18},
    {"DeltaWithoutDistance", "LZMA_Filters=d\n", "ERROR: LZMA delta filter must be followed by a distance (1..256)\n", 1},
    {"DeltaOutOfRange", "LZMA_Filters=D300\n", "ERROR: LZMA delta filter distance must be in range 1..256\n", 1},
    {"FourFilters", "LZMA_Filters=XPIA\n", "ERROR: Only up to 3 LZMA filters can be used at the same time\n", 1},
    {"UnknownFilter", "LZMA_Filters=XQ\n", "ERROR: Unknown LZMA filter type \"q\"\n", 1},
    {"EnableTwoTypes", "Compression_Types_Enable=jp\n",
     "INI: PDF compression enabled\nINI: ZIP compression disabled\nINI: GZip compression disabled\n"
     "INI: PNG compression disabled\nINI: GIF compression disabled\nINI: JPG compression enabled\n"
     "INI: MP3 compression disabled\nINI: SWF compression disabled\nINI: Base64 compression disabled\n"
     "INI: bZip2 compression disabled\n",
     2},
    {"EnableAndDisable", "Compression_Types_Enable=z\nCompression_Types_Disable=z\n",
     "ERROR: Both Compression_types_enable and Compression_types_disable used.\n", 1},
    {"BadTypeLetter", "Compression_Types_Disable=x\n", "ERROR: Invalid compression type x\n", 1},
    {"LevelsNeedCommas", "zLib_Levels=1,9\n", "ERROR: zLib levels have to be separated with commas\n", 1},
    {"LevelIncomplete", "zLib_Levels=19,6\n", "ERROR: Last zLib level is incomplete\n", 1},
    {"LevelInvalid", "zLib_Levels=0a\n", "ERROR: Invalid zlib level 0a\n", 1},
    {"IgnoreBadChar", "Ignore_Positions=1a\n", "ERROR: Invalid char in ignore_positions: a\n", 1},
    {"IgnoreOverflow", "Ignore_Positions=99999999999999999999\n", "\nERROR 5: Ignore position too big\n", 5},
    {"IgnoreListInVerbose", "Verbose=on\nIgnore_Positions=12,,34\nIgnore_Positions=5\n",
     "INI: Set ignore positions\n\nInput file: in.txt\nOutput file: in.trx\n\n\nIgnore position list:\n12\n34\n5\n\n", 2},
    {"MinimalSizeEchoInVerbose", "Verbose=on\nMinimal_Size=7\n",
     "INI: Set minimal identical byte size to 7\n\nInput file: in.txt\nOutput file: in.trx\n\n\nMinimal ident size set to 7 bytes\n",
     2},
    {"SingleThread", "Compression_Method=2\nLZMA_Thread_Count=1\n",
     "INI: Set LZMA thread count to 1\n", 2},
};

// Two cases show how numbers are read: each character adds its code minus that of "0", digit or
// not. "1a" gives 1 * 10 + 49 = 59, and "-1" gives -3 * 10 + 1 = -29.
class IniRules : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniRules, PrintAndExitAsSpecified) {
  const IniCase& c = GetParam();
  Sandbox box;
  // The case's lines come after the default method, so a case that sets Compression_Method itself
  // overrides it, as SingleThread does with method 2.
  box.ini(std::string("Compression_Method=0\n") + c.ini);
  // Plain text has nothing to recompress, so a run whose settings are accepted ends with code 2,
  // and any other code comes from the settings.
  box.write("in.txt", text_bytes(3000));
  const RunResult r = box.run({"in.txt"});
  EXPECT_TRUE(contains(r.out, c.expected)) << r.out;
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
}

// The case name becomes part of the test's name, so it may hold only letters, digits and
// underscores and must be unique in the table.
INSTANTIATE_TEST_SUITE_P(Cases, IniRules, ::testing::ValuesIn(ini_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// The parameterized tests are registered as Cases/IniRules, so these plain tests can use the suite
// name IniRules beside them.
TEST(IniRules, ErrorsWaitForAKeyExceptTheNamedOnes) {
  Sandbox box;
  box.write("in.txt", "x");
  box.ini("Verbose=maybe\n");
  EXPECT_TRUE(contains(box.run({"in.txt"}).out, key_wait));
  // These errors end the program with code 1 at once, while the bad switch value above holds it
  // until a key is pressed.
  for (const char* no_wait : {"Compression_Types_Disable=x\n", "zLib_Levels=1,9\n", "zLib_Levels=1\n",
                              "LZMA_Thread_Count=12345678901\n", "LZMA_Maximal_Memory=12345678901\n"}) {
    box.ini(no_wait);
    const RunResult r = box.run({"in.txt"});
    EXPECT_EQ(r.exit_code, 1) << no_wait;
    EXPECT_FALSE(contains(r.out, key_wait)) << no_wait;
  }
}

// A value of eleven digits ends the run with code 1 and no explanation, neither an error text nor
// an echo of the key. Minimal_Size and Maximal_Recursion_Depth differ: the same digits there give
// errors 6 and 7.
TEST(IniRules, SilentOverflowOfTheLzmaKeys) {
  Sandbox box;
  box.write("in.txt", "x");
  box.ini("LZMA_Maximal_Memory=12345678901\n");
  const RunResult r = box.run({"in.txt"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(contains(r.out, "ERROR"));
  EXPECT_FALSE(contains(r.out, "LZMA maximal memory"));
}

// Zero is accepted for both keys, as the normal exit code 2 shows, but is not echoed like other
// values.
TEST(IniRules, ZeroMemoryAndThreadCountPrintNothing) {
  Sandbox box;
  box.write("in.txt", "x");
  box.ini("Compression_Method=0\nLZMA_Maximal_Memory=0\nLZMA_Thread_Count=0\n");
  const RunResult r = box.run({"in.txt"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_FALSE(contains(r.out, "INI: Set LZMA"));
}

TEST(IniRules, ZlibLevelsSuppressTheHints) {
  Sandbox box;
  box.write("in.txt", "x");
  box.ini("Compression_Method=0\nzLib_Levels=19,68,\n");
  const RunResult r = box.run({"in.txt"});
  EXPECT_TRUE(contains(r.out, "INI: Set zLib levels\n"));
  EXPECT_FALSE(contains(r.out, "None of the given"));
  // The second run is the counterpart without the key: it must print the hint, which proves that
  // the first run was quiet because of zLib_Levels. The old container is removed first so that no
  // overwrite question comes up.
  box.ini("Compression_Method=0\n");
  fs::remove(box.path("in.trx"));
  EXPECT_TRUE(contains(box.run({"in.txt"}).out,
                       "\nNone of the given compression and memory levels could be used.\n"
                       "There will be no gain compressing the output file.\n"));
}

// "Compressing with LZMA, N thread(s), memory usage: U MiB, block size: B MiB"
struct LzmaLine {
  std::string threads;
  // Both stay at -1 when the line is missing or does not match, so a check for a positive value
  // also proves that the line was printed.
  long usage = -1, block = -1;
};

LzmaLine lzma_line(const std::string& out) {
  LzmaLine line;
  const size_t at = out.find("Compressing with LZMA, ");
  if (at == std::string::npos) return line;
  // The prefix is 23 characters long, so the rest runs from the thread count to the end of the
  // line, for example "4 threads, memory usage: ...".
  const std::string rest = out.substr(at + 23, out.find('\n', at) - at - 23);
  // The text up to the first comma keeps the singular or plural word, so "1 thread" and "4
  // threads" are both checked as printed.
  line.threads = rest.substr(0, rest.find(','));
  std::sscanf(rest.c_str() + rest.find("memory usage: "), "memory usage: %ld MiB, block size: %ld MiB", &line.usage,
              &line.block);
  return line;
}

TEST(LzmaSettings, ThreadCountAndMemoryLimitReachTheEncoder) {
  Sandbox box;
  box.write("in.txt", text_bytes(1000));
  box.ini("LZMA_Thread_Count=1\n");
  RunResult r = box.run({"in.txt"});
  EXPECT_EQ(lzma_line(r.out).threads, "1 thread") << r.out;
  fs::remove(box.path("in.trx"));
  box.ini("LZMA_Thread_Count=4\n");
  r = box.run({"in.txt"});
  // This run without a memory key is the baseline for the two that follow: a limit of 0 must give
  // the same usage, and a limit of 4096 a larger block size.
  const LzmaLine without_key = lzma_line(r.out);
  EXPECT_EQ(without_key.threads, "4 threads") << r.out;
  EXPECT_GT(without_key.usage, 0);
  EXPECT_LE(without_key.usage, 1024);  // no key: 1 GiB
  fs::remove(box.path("in.trx"));
  box.ini("LZMA_Thread_Count=4\nLZMA_Maximal_Memory=0\n");
  // Zero stands for the default limit and not for no memory, so the usage has to equal that of the
  // run without the key.
  EXPECT_EQ(lzma_line(box.run({"in.txt"}).out).usage, without_key.usage);
  fs::remove(box.path("in.trx"));
  box.ini("LZMA_Thread_Count=4\nLZMA_Maximal_Memory=4096\n");
  r = box.run({"in.txt"});
  const LzmaLine larger = lzma_line(r.out);
  EXPECT_LE(larger.usage, 4096) << r.out;
  // With the thread count unchanged, the higher limit has to show up as larger blocks. The
  // comparison also fails if the line was not printed, as the block size would then be -1.
  EXPECT_GT(larger.block, without_key.block) << r.out;
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_FALSE(contains(r.out, "None of the given"));  // that hint is for an uncompressed body only
}

TEST(IniFile, MissingFileDeclinedEndsWithCodeOne) {
  Sandbox box;
  box.write("in.txt", "x");
  // The sandbox has no INI file here, so the program asks for one and reads the answer from
  // standard input. It echoes the answer, which is why the expected text ends in "n".
  const RunResult r = box.run({"in.txt"}, "n\n");
  EXPECT_TRUE(contains(r.out, "INI file not found. Create it (y/n)?n\n")) << r.out;
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(box.exists("tarnosk.ini"));
  EXPECT_FALSE(box.exists("in.trx"));
}

TEST(IniFile, CreatedDefaultTextReadsBackCleanly) {
  Sandbox box;
  box.write("in.txt", text_bytes(1000));
  const RunResult created = box.run({"in.txt"}, "y\n");
  // The remaining checks read the created file, so the test stops here if the first run failed.
  ASSERT_EQ(created.exit_code, 2) << created.out;
  EXPECT_FALSE(contains(created.out, "INI: "));  // a new file is not read back
  const Bytes ini = box.read("tarnosk.ini");
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // file begins with the title line.
  EXPECT_EQ(ini.rfind(";; Tarnel Oskin v0.4.7 Linux 64-bit - ALPHA version - INI file\n", 0), 0u);
  EXPECT_TRUE(contains(ini, "\nLZMA_Maximal_Memory=2048\n"));
  // The key is written as a comment, so reading the file back sets no ignore position.
  EXPECT_TRUE(contains(ini, "\n; Ignore_Positions=0\n"));
  fs::remove(box.path("in.trx"));
  const RunResult reread = box.run({"in.txt"});
  EXPECT_EQ(reread.exit_code, 2) << reread.out;
  // The echoes must follow each other without a gap, which checks the order of the keys in the
  // default file as well as their values.
  EXPECT_TRUE(contains(reread.out,
                       "INI: Using lzma2 multithreaded compression method\n"
                       "INI: Set LZMA maximal memory to 2048 MiB\n"
                       "INI: Disabled fast mode\n"
                       "INI: Disabled intense mode\n"
                       "INI: Disabled brute mode\n"
                       "INI: Not preserve extension\n"
                       "INI: Disabled PDF BMP mode\n"
                       "INI: Disabled progressive only JPG mode\n"
                       "INI: Enabled MJPEG recompression\n"
                       "INI: Set minimal identical byte size to 4\n"
                       "INI: Disabled verbose mode\n"
                       "INI: Set maximal recursion depth to 10\n"))
      << reread.out;
}

TEST(CommandLine, NoArgumentShowsUsage) {
  Sandbox box;
  const RunResult r = box.run({});
  // The whole output is compared, and it holds no question about the INI file although the sandbox
  // has none. A run without arguments therefore ends before the settings are looked for.
  EXPECT_EQ(r.out, std::string(banner) +
                       "Usage:\nDrag and drop a file on the executable to tarnelize/restore it.\n"
                       "Edit INI file for parameters.\n" + key_wait);
  EXPECT_EQ(r.exit_code, 1);
}

TEST(CommandLine, TwoArgumentsAreErrorTwelve) {
  Sandbox box;
  // Neither file exists, yet the error is about their number: the arguments are counted before an
  // input file is looked at.
  const RunResult r = box.run({"a", "b"});
  EXPECT_EQ(r.out, std::string(banner) + "\nERROR 12: More than one input file given\n" + key_wait);
  EXPECT_EQ(r.exit_code, 12);
}

TEST(CommandLine, MissingInputFailsWithoutKeyWait) {
  Sandbox box;
  const RunResult r = box.run({"nothere.bin"});
  // The comparison covers the whole output, so it also rules out the key prompt and a question
  // about the missing INI file.
  EXPECT_EQ(r.out, std::string(banner) + "ERROR: Could not get file size of file nothere.bin\n");
  EXPECT_EQ(r.exit_code, 1);
}

TEST(CommandLine, InputThatIsNoRegularFileIsRefused) {
  Sandbox box;
  box.ini("Compression_Method=0\n");
  // A directory does exist, so it gets past the check for a missing file and has to be refused for
  // its type, before any container is created.
  fs::create_directory(box.path("folder"));
  const RunResult r = box.run({"folder"});
  EXPECT_TRUE(contains(r.out, "ERROR: Input file \"folder\" is not a regular file\n")) << r.out;
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(box.exists("folder.trx"));
}

TEST(CommandLine, SessionTextOfARunThatFindsNothing) {
  Sandbox box;
  box.ini("Compression_Method=0\n");
  box.write("in.txt", "hello");
  const RunResult r = box.run({"in.txt"});
  EXPECT_TRUE(contains(r.out, std::string(banner) + "INI file: " + box.path("tarnosk.ini").string() +
                                  "\nINI: Using no compression method\n\nInput file: in.txt\nOutput file: in.trx\n\n"
                                  "Using tarnjpg for JPG recompression, tarnmp3 for MP3 recompression.\n"))
      << r.out;
  // The container adds 16 bytes to the 5 of "hello". The spaces after the number are part of the
  // progress text and have to match as well.
  EXPECT_TRUE(contains(r.out, "100.00% - New size: 21 instead of 5     \n\nDone.\nTime: ")) << r.out;
  EXPECT_TRUE(contains(r.out, "\nRecompressed streams: 0/0\n"));
  // With nothing found, the total is the only summary line; no line for a single format such as
  // PDF may follow it.
  EXPECT_FALSE(contains(r.out, "streams: 0/0\nPDF"));
  EXPECT_EQ(r.exit_code, 2);
}

struct NamingCase {
  const char* name;
  const char* input;
  const char* ini;
  const char* output;
};

// The name "a.trx" would map to itself, so the output becomes "a_trx.trx" and the input survives.
// In "dir.d/file" the dot belongs to the directory and must not be taken for the start of an
// extension.
const NamingCase naming_cases[] = {
    {"ExtensionReplaced", "photo.jpg", "", "photo.trx"},
    {"TrxInputGetsSuffix", "a.trx", "", "a_trx.trx"},
    {"DotOnlyInDirectory", "dir.d/file", "", "dir.d/file.trx"},
    {"NoDotAtAll", "file", "", "file.trx"},
    {"PreserveExtension", "a.pdf", "Preserve_Extension=on\n", "a.pdf.trx"},
};

class OutputNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(OutputNaming, ContainerNameFollowsTheInput) {
  const NamingCase& c = GetParam();
  Sandbox box;
  box.ini(std::string("Compression_Method=0\n") + c.ini);
  // Only the case with a directory in its name needs this; for the others the parent is the
  // sandbox itself, which exists already.
  fs::create_directories(box.path(c.input).parent_path());
  // The text is no container, so even the input named "a.trx" is scanned and not restored.
  box.write(c.input, "not a container, just text");
  const RunResult r = box.run({c.input});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_TRUE(contains(r.out, std::string("Output file: ") + c.output + "\n")) << r.out;
  EXPECT_TRUE(box.exists(c.output));
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputNaming, ::testing::ValuesIn(naming_cases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Overwrite, DeclineKeepsTheFileAndEndsWithZero) {
  Sandbox box;
  box.ini("Compression_Method=0\n");
  box.write("in.txt", "data");
  box.write("in.trx", "keep me");
  const RunResult r = box.run({"in.txt"}, "n\n");
  EXPECT_TRUE(contains(r.out, "Output file \"in.trx\" exists. Overwrite (y/n)? n\n")) << r.out;
  // Declining ends with 0, the same code as a successful run, so only the unchanged contents show
  // that nothing was written.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(box.read("in.trx"), "keep me");
}

TEST(Overwrite, EndOfInputCountsAsNo) {
  Sandbox box;
  box.ini("Compression_Method=0\n");
  box.write("in.txt", "data");
  box.write("in.trx", "keep me");
  // Standard input is empty here, so the question gets no answer at all and the existing file has
  // to be kept.
  EXPECT_EQ(box.run({"in.txt"}, "").exit_code, 0);
  EXPECT_EQ(box.read("in.trx"), "keep me");
}

TEST(Overwrite, AcceptReplacesTheFile) {
  Sandbox box;
  box.ini("Compression_Method=0\n");
  box.write("in.txt", "data");
  box.write("in.trx", "old");
  // A capital letter is accepted as well, and the echo keeps it as typed.
  const RunResult r = box.run({"in.txt"}, "Y\n");
  EXPECT_TRUE(contains(r.out, "Overwrite (y/n)? Y\n\nInput file: in.txt\n")) << r.out;
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(box.read("in.trx"), "old");
}

TEST(Overwrite, OutputThatCannotBeCreated) {
  Sandbox box;
  box.ini("Compression_Method=0\n");
  box.write("in.txt", "data");
  // The directory takes up the output name, so the overwrite question is asked and answered with
  // yes before creating the file fails.
  fs::create_directory(box.path("in.trx"));
  const RunResult r = box.run({"in.txt"}, "y\n");
  EXPECT_TRUE(contains(r.out, "ERROR: Can't create output file \"in.trx\"\n" + std::string(key_wait))) << r.out;
  EXPECT_EQ(r.exit_code, 1);
}

TEST(DiskFull, WriteErrorRemovesTheOutputAndTemporaryFiles) {
  Sandbox box;
  box.ini("Compression_Method=0\n");
  box.write("in.bin", random_bytes(300000, 1));
  // On Linux every write to /dev/full fails as if the disk were full. The link exists beforehand,
  // so the overwrite question has to be answered with yes first.
  fs::create_symlink("/dev/full", box.path("in.trx"));
  const RunResult r = box.run({"in.bin"}, "y\n");
  EXPECT_TRUE(contains(r.out, "\nERROR 3: There is not enough space on disk\n")) << r.out;
  EXPECT_EQ(r.exit_code, 3);
  // This looks at the link itself and not at its target: the clean-up has to remove the output
  // name from the sandbox, along with the temporary files.
  EXPECT_FALSE(fs::is_symlink(box.path("in.trx")));
  EXPECT_TRUE(box.temp_files().empty());
}

}  // namespace
