// gtest_notification_win32.h - GoogleTest's Notification on a Win32 event, forced into every Windows
// source that sees GoogleTest. GCC 12's win32 thread model has no std::mutex, which GoogleTest's own
// Notification needs; this one is what GoogleTest expects when GTEST_HAS_NOTIFICATION_ is set.
#ifndef KESTRO_GTEST_NOTIFICATION_WIN32_H
#define KESTRO_GTEST_NOTIFICATION_WIN32_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
public:
    Notification() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification() { CloseHandle(event_); }
    Notification(const Notification &) = delete;
    Notification &operator=(const Notification &) = delete;

    void Notify() { SetEvent(event_); }
    void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

private:
    HANDLE event_;
};

} // namespace internal
} // namespace testing

#endif
