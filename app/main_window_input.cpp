// The window's side of the input hook: it owns the hook, installs it for the key capture
// (message 1054), and hands the hook's events, which arrive through its event queue, to the
// panels of the current device's page.
#include <QTimer>

#include "app/main_window.h"
#include "appearance/msg_wnd.h"
#include "base/trace.h"

namespace zepho7::app {

namespace {

constexpr const char* kGameMessages[] = {"Game_Start", "Game_End", "Game_Kill", "Game_Death"};

}  // namespace

void CMainWnd::CreateHook() {
    hook_ = std::make_unique<input::CDeviceHook>(
        [this](std::function<void()> task) {
            QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
        },
        input::HookSink{
            [this](input::HookMessage m, const input::KeyEvent& e) { OnHookKey(m, e); },
            [this](input::HookMessage m, const input::MouseEvent& e) { OnHookMouse(m, e); }});
}

void CMainWnd::StopHook() {
    if (hook_ && hook_->Installed())
        hook_->RemoveHooks();
}

void CMainWnd::OnKeyCaptureMessage(int wparam) {
    if (!awake_)
        return;
    if (wparam == 0) {
        hook_->RemoveHooks();
    } else if (wparam == 1 && hook_->InstallHooks(input::kHookCaptureKey) == 0) {
        TellHookFailed();
    }
}

void CMainWnd::TellHookFailed() {
    // After the caller (a panel starting a recording) is done: the box has its own event loop.
    QTimer::singleShot(0, this, [this] {
        appearance::ShowMessageBox(this, QStringLiteral("message_input_hook_failed"));
    });
}

void CMainWnd::OnHookKey(input::HookMessage message, const input::KeyEvent& event) {
    if (!awake_)
        return;
    Z7_TRACE("input hook: message %d, key 0x%x scan 0x%02x%s, time %u", static_cast<int>(message),
             event.key_message, event.scan_code, event.extended ? " extended" : "", event.time_ms);
    // The key assignment panel takes message 1 and the macro panel messages 3 to 7 once they
    // are on the page; message 2 is not used.
}

void CMainWnd::OnHookMouse(input::HookMessage message, const input::MouseEvent& event) {
    if (!awake_)
        return;
    if (message == input::HookMessage::kMouseMacro)
        Z7_TRACE("WM_HOOK_KEY_MSMACRO");
    Z7_TRACE("input hook: message %d, mouse 0x%x (%d) at %d,%d, time %u", static_cast<int>(message),
             event.mouse_message, event.extra_button, event.root_x, event.root_y, event.time_ms);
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
