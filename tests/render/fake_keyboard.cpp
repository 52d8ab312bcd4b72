/*
 * Swaps the key-state and beep calls in the global platform table for recording fakes during each
 * test. Key queries are logged under the lock that also guards the held keys, so HoldKeys can
 * change the set while another thread polls.
 */
#include "fake_keyboard.h"

#include <algorithm>
#include <mutex>

std::vector<UINT> gBeeps;

namespace {

std::mutex gKeysLock;
std::set<int> gKeysDown;
std::vector<int> gKeysRead;

SHORT WINAPI FakeKeyState(int key) {
    std::lock_guard<std::mutex> hold(gKeysLock);
    gKeysRead.push_back(key);
    // The low bit (pressed since the last query) must not count.
    return gKeysDown.count(key) != 0 ? SHORT(0x8000) : SHORT(0x0001);
}

BOOL WINAPI FakeBeep(UINT type) {
    gBeeps.push_back(type);
    return TRUE;
}

} // namespace

void HoldKeys(std::set<int> keys) {
    std::lock_guard<std::mutex> hold(gKeysLock);
    gKeysDown = std::move(keys);
}

std::vector<int> KeysRead() {
    std::lock_guard<std::mutex> hold(gKeysLock);
    return gKeysRead;
}

void SetKeysRead(std::vector<int> read) {
    std::lock_guard<std::mutex> hold(gKeysLock);
    gKeysRead = std::move(read);
}

void FakeKeysFixture::SetUp() {
    RendererFixture::SetUp();
    if (HasFatalFailure()) {
        return;
    }
    // Copied before the two pointers change, so TearDown puts back the table as the base SetUp
    // left it.
    saved = gPlatform;
    gPlatform.getAsyncKeyState = &FakeKeyState;
    gPlatform.messageBeep = &FakeBeep;
    HoldKeys({});
    SetKeysRead({});
    gBeeps.clear();
}

void FakeKeysFixture::TearDown() {
    gPlatform = saved;
    RendererFixture::TearDown();
}

std::vector<std::string> FakeKeysFixture::NewLines() const {
    std::vector<std::string> lines = Lines();
    // The min keeps the start in range if the log has shrunk: a mark of 5 with 3 lines left gives
    // an empty result.
    return std::vector<std::string>(lines.begin() + std::min(initLines, lines.size()), lines.end());
}

std::string FakeKeysFixture::IniText() const {
    return ReadFileBytes(folder.IniPath());
}
