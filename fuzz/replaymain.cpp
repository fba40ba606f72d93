// The main of the fuzz targets in the main build (libFuzzer brings its own): runs the
// target once on every file named on the command line, on every file of a folder named
// there, or on standard input when nothing is named. A target's broken promise aborts,
// as under the fuzzer; otherwise the exit status is 0, or 1 when an input could not be
// read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Defined by the targets that need a set-up (BRENVO_FUZZ_INIT); null for the others.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

namespace {

void runOne(const std::string &bytes)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

bool runFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    runOne(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    if (argc < 2) {
        runOne(std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()));
        return 0;
    }
    bool ok = true;
    int runs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            std::vector<std::filesystem::path> files;
            for (const auto &entry : std::filesystem::directory_iterator(arg, ec))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            for (const auto &f : files) {
                ok = runFile(f) && ok;
                ++runs;
            }
            if (ec) {
                std::fprintf(stderr, "replay: cannot list %s\n", arg.c_str());
                ok = false;
            }
        } else {
            ok = runFile(arg) && ok;
            ++runs;
        }
    }
    std::fprintf(stderr, "replay: %d input(s)\n", runs);
    return ok ? 0 : 1;
}
