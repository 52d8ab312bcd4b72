#pragma once
#include "renderer_fixture.h"

#include "module/platform.h"

#include <windows.h>

#include <set>
#include <string>
#include <vector>

// The key state and the beep behind the platform seam, for the key tests. The
// worker routine reads keys on its own thread, so the key state is behind a lock.

// Exactly these keys are down from now on.
void HoldKeys(std::set<int> keys);
// Every key read through the seam since the last SetKeysRead, in order.
std::vector<int> KeysRead();
void SetKeysRead(std::vector<int> read);
// The beeps played, in order (played on the render thread only).
extern std::vector<UINT> gBeeps;

// A renderer fixture with the fake key state and beep installed, no key down,
// nothing read or heard yet; the platform is put back at the end.
class FakeKeysFixture : public RendererFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The log lines written since the last MarkLog.
    void MarkLog() { initLines = Lines().size(); }
    std::vector<std::string> NewLines() const;
    std::string IniText() const;

    PlatformCalls saved;
    size_t initLines = 0;
};
