// A whole receiver session against a far side that plays arbitrary bytes (session_peer.h
// gives the input's layout). The files go into a receive folder inside a sandbox folder
// made once per process; the folder is made afresh for every input and holds one file
// beforehand, OLD.TXT, for the offers that continue or skip an existing file.
//
// Besides ending without a crash or a sanitizer report within the peer's bounds, every
// session must keep these, whatever the sender said:
//   - nothing is created outside the receive folder, and nothing but plain files in it;
//   - no command is run: a ZCOMMAND of the corpus asks the shell to touch RAN in the
//     sandbox (its path is in the environment as DORVAK_FUZZ_SANDBOX) and in the current
//     folder, and RAN must appear in neither;
//   - every name created is upper case, as the receiver stores names;
//   - OLD.TXT is never overwritten: its first bytes stay as they were, it never shrinks
//     (it may only be continued).
//
// Options byte: bits 0-1 line speed (session_peer.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/session_peer.h"
#include "zmodem/receiver.h"

namespace {

namespace fs = std::filesystem;

const char* const SANDBOX_VARIABLE = "DORVAK_FUZZ_SANDBOX";
const char* const MARKER_NAME = "RAN";
const char* const OLD_NAME = "OLD.TXT";
constexpr size_t OLD_LENGTH = 300;

struct Sandbox {
    fs::path Root;     // holds the receive folder and nothing else
    fs::path Receive;  // the folder given to the session
    std::vector<uint8_t> OldContent;
    bool MarkerWasHere = false;  // a RAN in the current folder before any input ran
};

Sandbox Box;

void RemoveSandbox() {
    std::error_code ignored;
    fs::remove_all(Box.Root, ignored);
}

void MakeSandboxOnce() {
    if (!Box.Root.empty()) return;
    char pattern[] = "/tmp/dorvak-fuzz-rx-XXXXXX";
    const char* made = mkdtemp(pattern);
    fuzzpeer::Check(made != nullptr, "cannot make the sandbox folder");
    Box.Root = made;
    Box.Receive = Box.Root / "recv";
    setenv(SANDBOX_VARIABLE, made, 1);
    Box.MarkerWasHere = fs::exists(MARKER_NAME);
    for (size_t i = 0; i < OLD_LENGTH; ++i)
        Box.OldContent.push_back(static_cast<uint8_t>('A' + i % 26));
    std::atexit(RemoveSandbox);
}

std::vector<uint8_t> ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
}

void PrepareReceiveFolder() {
    std::error_code error;
    fs::remove_all(Box.Receive, error);
    fs::create_directory(Box.Receive, error);
    fuzzpeer::Check(!error, "cannot make the receive folder");
    std::ofstream out(Box.Receive / OLD_NAME, std::ios::binary);
    out.write(reinterpret_cast<const char*>(Box.OldContent.data()),
              static_cast<std::streamsize>(Box.OldContent.size()));
}

bool HasLowerCase(const std::string& name) {
    for (char c : name) {
        if (c >= 'a' && c <= 'z') return true;
    }
    return false;
}

// The entry's own type: a link is a link, not what it points to.
fs::file_type TypeOf(const fs::directory_entry& entry) {
    std::error_code error;
    return entry.symlink_status(error).type();
}

void CheckReceivedFile(const fs::directory_entry& entry) {
    fuzzpeer::Check(TypeOf(entry) == fs::file_type::regular,
                    "the receiver made something other than a plain file");
    const std::string name = entry.path().filename().string();
    fuzzpeer::Check(!HasLowerCase(name), "a received file was stored under a lower-case name");
    if (name != OLD_NAME) return;
    std::vector<uint8_t> content = ReadWhole(entry.path());
    fuzzpeer::Check(content.size() >= OLD_LENGTH &&
                        std::equal(Box.OldContent.begin(), Box.OldContent.end(), content.begin()),
                    "an existing file was overwritten");
}

void CheckSandbox() {
    std::error_code error;
    bool receiveFolderSeen = false;
    for (const auto& entry : fs::directory_iterator(Box.Root, error)) {
        fuzzpeer::Check(entry.path().filename() != MARKER_NAME, "a received command was run");
        fuzzpeer::Check(entry.path() == Box.Receive && TypeOf(entry) == fs::file_type::directory,
                        "something was created outside the receive folder");
        receiveFolderSeen = true;
    }
    fuzzpeer::Check(!error && receiveFolderSeen, "the receive folder is gone");
    bool oldSeen = false;
    for (const auto& entry : fs::directory_iterator(Box.Receive, error)) {
        fuzzpeer::Check(entry.path().filename() != MARKER_NAME, "a received command was run");
        CheckReceivedFile(entry);
        oldSeen = oldSeen || entry.path().filename() == OLD_NAME;
    }
    fuzzpeer::Check(oldSeen, "an existing file was removed");
    fuzzpeer::Check(Box.MarkerWasHere || !fs::exists(MARKER_NAME), "a received command was run");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzzpeer::StartWatchdogOnce();
    MakeSandboxOnce();
    PrepareReceiveFolder();
    fuzzpeer::InputStarted();
    fuzzpeer::StartMachine();
    fuzzpeer::PlayChunks(data, size);
    bool finished = ReceiveSession(Box.Receive.string(), 1, fuzzpeer::LineSpeed(data[0]));
    fuzzpeer::TraceSession("ReceiveSession", finished);
    fuzzpeer::StopMachine();
    fuzzpeer::InputEnded();
    CheckSandbox();
    return 0;
}
