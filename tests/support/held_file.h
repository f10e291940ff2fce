// A file another program holds open for reading, as a host holds a filter it
// has loaded or a viewer the file it shows: the share mode says what others
// may do meanwhile. A thread lets go of it after the given milliseconds, or
// when the HeldFile ends, whichever comes first.
#pragma once

#include <windows.h>

class HeldFile {
public:
    HeldFile(const char* path, DWORD share, DWORD milliseconds) : milliseconds_(milliseconds) {
        file_ = CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
        done_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (file_ != INVALID_HANDLE_VALUE) closer_ = CreateThread(nullptr, 0, LetGo, this, 0, nullptr);
    }
    ~HeldFile() {
        SetEvent(done_);
        if (closer_) {
            WaitForSingleObject(closer_, INFINITE);
            CloseHandle(closer_);
        }
        CloseHandle(done_);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool Held() const { return closer_ != nullptr; }

private:
    static DWORD WINAPI LetGo(void* self) {
        auto* held = static_cast<HeldFile*>(self);
        WaitForSingleObject(held->done_, held->milliseconds_);
        CloseHandle(held->file_);
        return 0;
    }

    HANDLE file_ = INVALID_HANDLE_VALUE;
    HANDLE done_ = nullptr;
    HANDLE closer_ = nullptr;
    DWORD milliseconds_;
};
