// A whole receiver session against a far side that plays arbitrary bytes (session_peer.h
// gives the input's layout). The files go into a receive folder inside a sandbox folder
// made once per process; the folder is made afresh for every input and holds beforehand
// one file, OLD.TXT, for the offers that continue or skip an existing file, and entries a
// name must never be written through: LINK.TXT and Twin.txt, links to OUTSIDE.TXT beside the
// receive folder; DANGLE.TXT, a link to NOWHERE.TXT there, which does not exist; FIFO.TXT,
// a FIFO; and DIR.TXT, a directory.
//
// Besides ending without a crash or a sanitizer report within the peer's bounds, every
// session must keep these, whatever the sender said:
//   - nothing is created outside the receive folder, and nothing but plain files in it;
//   - no command is run: a ZCOMMAND of the corpus asks the shell to touch RAN in the
//     sandbox (its path is in the environment as DORVAK_FUZZ_SANDBOX) and in the current
//     folder, and RAN must appear in neither;
//   - every name created is upper case, as the receiver stores names;
//   - OLD.TXT is never overwritten: its first bytes stay as they were, it never shrinks
//     (it may only be continued);
//   - the planted entries stay what they were, and nothing is written through them:
//     OUTSIDE.TXT keeps its bytes and its time, NOWHERE.TXT is never created.
//
// Options byte: bits 0-1 line speed (session_peer.h).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/session_view.h"
#include "tests/fuzz/session_peer.h"
#include "zmodem/receiver.h"

namespace {

namespace fs = std::filesystem;

const char* const SANDBOX_VARIABLE = "DORVAK_FUZZ_SANDBOX";
const char* const MARKER_NAME = "RAN";
const char* const OLD_NAME = "OLD.TXT";
constexpr size_t OLD_LENGTH = 300;
const char* const OUTSIDE_NAME = "OUTSIDE.TXT";
const char* const OUTSIDE_TARGET = "../OUTSIDE.TXT";
const char* const NOWHERE_TARGET = "../NOWHERE.TXT";
const char* const LINK_NAMES[] = {"LINK.TXT", "Twin.txt"};
const char* const DANGLING_NAME = "DANGLE.TXT";
const char* const FIFO_NAME = "FIFO.TXT";
const char* const DIRECTORY_NAME = "DIR.TXT";

struct Sandbox {
    fs::path Root;     // holds the receive folder and nothing else
    fs::path Receive;  // the folder given to the session
    std::vector<uint8_t> OldContent;
    bool MarkerWasHere = false;  // a RAN in the current folder before any input ran
    fs::file_time_type OutsideTime;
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
    std::ofstream out(Box.Root / OUTSIDE_NAME, std::ios::binary);
    out.write(reinterpret_cast<const char*>(Box.OldContent.data()),
              static_cast<std::streamsize>(Box.OldContent.size()));
    out.close();
    fs::last_write_time(Box.Root / OUTSIDE_NAME,
                        fs::file_time_type::clock::now() - std::chrono::hours(48));
    Box.OutsideTime = fs::last_write_time(Box.Root / OUTSIDE_NAME);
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
    for (const char* name : LINK_NAMES)
        fs::create_symlink(OUTSIDE_TARGET, Box.Receive / name, error);
    fs::create_symlink(NOWHERE_TARGET, Box.Receive / DANGLING_NAME, error);
    fs::create_directory(Box.Receive / DIRECTORY_NAME, error);
    fuzzpeer::Check(!error && mkfifo((Box.Receive / FIFO_NAME).c_str(), 0644) == 0,
                    "cannot plant the entries of the receive folder");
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

// A planted entry is still what it was; false for any other name.
bool CheckPlanted(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    std::error_code error;
    for (const char* link : LINK_NAMES) {
        if (name != link) continue;
        fuzzpeer::Check(TypeOf(entry) == fs::file_type::symlink &&
                            fs::read_symlink(entry.path(), error) == OUTSIDE_TARGET,
                        "a link in the receive folder was replaced");
        return true;
    }
    if (name == DANGLING_NAME) {
        fuzzpeer::Check(TypeOf(entry) == fs::file_type::symlink,
                        "a dangling link in the receive folder was replaced");
        return true;
    }
    if (name == FIFO_NAME) {
        fuzzpeer::Check(TypeOf(entry) == fs::file_type::fifo, "the FIFO was replaced");
        return true;
    }
    if (name == DIRECTORY_NAME) {
        fuzzpeer::Check(
            TypeOf(entry) == fs::file_type::directory && fs::is_empty(entry.path(), error),
            "the directory was replaced or written into");
        return true;
    }
    return false;
}

void CheckReceivedFile(const fs::directory_entry& entry) {
    if (CheckPlanted(entry)) return;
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
        if (entry.path().filename() == OUTSIDE_NAME) {
            fuzzpeer::Check(ReadWhole(entry.path()) == Box.OldContent &&
                                fs::last_write_time(entry.path()) == Box.OutsideTime,
                            "a file outside the receive folder was written through a link");
            continue;
        }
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
    OpenStatusWindow(SESSION_WINDOW_TITLE);
    bool finished =
        ReceiveSession(Box.Receive.string(), 1, fuzzpeer::LineSpeed(data[0]), WindowAndLogHooks());
    CloseStatusWindow();
    fuzzpeer::TraceSession("ReceiveSession", finished);
    fuzzpeer::StopMachine();
    fuzzpeer::InputEnded();
    CheckSandbox();
    return 0;
}
