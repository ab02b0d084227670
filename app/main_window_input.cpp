// The window's X11 input hook: made once, handed to the panels as their HookControl, its events
// brought to this thread through the window's event queue and routed to the current page's
// panels (main_window_macros.cpp). Also the game messages' entry from the bus.
#include "app/main_window.h"
#include "base/trace.h"

namespace zepho7::app {

namespace {

constexpr const char* kGameMessages[] = {"Game_Start", "Game_End", "Game_Kill", "Game_Death"};

}  // namespace

void CMainWnd::CreateHook() {
    device_hook_ = std::make_unique<input::CDeviceHook>(
        [this](std::function<void()> task) {
            QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
        },
        input::HookSink{
            [this](input::HookMessage m, const input::KeyEvent& e) { OnHookKeyEvent(m, e); },
            [this](input::HookMessage m, const input::MouseEvent& e) { OnHookMouseEvent(m, e); }});
    SetHookControl(device_hook_.get());
}

DBusService::Answer CMainWnd::PostSharedMessage(const QString& name, int wparam, int lparam) {
    for (const char* game : kGameMessages) {
        if (name == QLatin1String(game)) {
            Z7_TRACE("shared message %s (%d, %d)", game, wparam, lparam);
            return OnGameMessage(wparam, lparam);
        }
    }
    return HandleSharedMessage(name, wparam, lparam) ? DBusService::Answer::kTaken
                                                     : DBusService::Answer::kUnknown;
}

}  // namespace zepho7::app
