#pragma once
#include <windows.h>

#include <string>

// Another process that holds a file open, sharing nothing, until released: the
// test program started again with a flag, so that the file is locked the way a
// tool that has the hand file open would lock it. Link file_holder.cpp into the
// program; its child side runs before main when the flag is present. The child
// inherits no handle, so it cannot keep any file of the parent's open.
class FileHolder {
  public:
    // Starts the child and waits until it holds the file (or gave up).
    FileHolder(const std::wstring& path, DWORD access);
    ~FileHolder();
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    // Whether the child holds the file open now.
    bool holding() const { return holding_; }

    // Lets the child close the file and waits until it has ended; true when it
    // held the file and ended normally.
    bool Release();

  private:
    PROCESS_INFORMATION process_ = {};
    HANDLE release_ = nullptr; // a named event the child waits for
    bool holding_ = false;
};

// True when nobody else holds the file open: an open that shares nothing succeeds.
bool NobodyHoldsOpen(const std::wstring& path);
