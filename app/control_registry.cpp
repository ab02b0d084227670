/*
 * Registers the skin's control class names with a control factory, each bound to a creator that
 * builds the matching widget. The kControls table gives the names in registration order.
 * RegisterControls walks the table, skips names without a creator, and returns the names it
 * registered in table order, so callers can see which classes the factory knows.
 */
#include "app/control_registry.h"

#include "app/device_option.h"
#include "panels/headset_panels.h"
#include "panels/keyset_panel.h"
#include "panels/light_panel.h"
#include "panels/macro_panel.h"
#include "panels/power_panel.h"
#include "panels/profile_bar.h"
#include "panels/recoil_panel.h"
#include "ui/control_factory.h"
#include "ui/custom_controls.h"

namespace zepho7::app {

namespace {

// Each creator captures the name the control reports once it is built, which can differ from the
// registered name: a control registered as CChartViewUI reports "Control". The widget is tagged
// before being returned, so the factory's caller always gets a named control.
template <class T>
ui::ControlFactory::Creator Make(const char* reported) {
    return [reported](QWidget* parent) -> QWidget* {
        auto* control = new T(parent);  // owned by `parent`
        ui::SetClassName(control, QString::fromLatin1(reported));
        return control;
    };
}

// make is a plain function pointer, so the table can hold captureless lambdas. It yields the
// creator only when RegisterControls calls it.
struct Entry {
    const char* class_name;
    ui::ControlFactory::Creator (*make)();
};

// The registration order. Classes whose panels are not built yet have no creator and are left
// out until they exist.
const Entry kControls[] = {
    {"CCircleProgressUI", [] { return Make<ui::CircleProgress>("CircleProgress"); }},
    {"CChartViewUI", [] { return Make<ui::ChartView>("Control"); }},
    {"CWndUI", [] { return Make<ui::WndHost>("Wnd"); }},
    {"CSelectPanelUI", [] { return Make<ui::SelectPanel>("SelectPanel"); }},
    {"CDeviceKeyButtonUI", [] { return Make<ui::DeviceKeyButton>("DeviceKeyButton"); }},
    {"CCloudShareListItemUI", [] { return Make<ui::CloudShareListItem>("CloudShareListItemUI"); }},
    {"CUpdateInfoListItemUI", nullptr},
    {"CDeviceOptionUI", [] { return Make<CDeviceOptionUI>(CDeviceOptionUI::kClassName); }},
    {"CMpDevicePowerUI", [] { return Make<panels::CMpDevicePowerUI>("MpDevicePower"); }},
    {"CComboEditContainerElementUI", nullptr},
    {"CHandImgButtonUI", [] { return Make<ui::HandImgButton>("HandImgButton"); }},
    {"CHandImgSelectButtonUI", [] { return Make<ui::HandImgSelectButton>("HandImgSelectButton"); }},
    {"CRedioMacroButtonUI", [] { return Make<ui::RedioMacroButton>("RedioMacroButton"); }},
    {"CAudioRecordUI", [] { return Make<ui::AudioRecord>("AudioRecord"); }},
    {"CLightControlUI", [] { return Make<panels::CLightControlUI>("LightControl"); }},
    {"CMacroControlUI", [] { return Make<panels::CMacroControlUI>("MacroControl"); }},
    {"CKeySetControlUI", [] { return Make<panels::CKeySetControlUI>("KeySetControl"); }},
    {"CDeviceProfileUI", [] { return Make<panels::CDeviceProfileUI>("DeviceProfile"); }},
    {"CShootControlUI", [] { return Make<panels::CShootControlUI>("ShootControl"); }},
    {"CMagicControlUI", [] { return Make<panels::CMagicControlUI>("MagicControl"); }},
    {"CVoice6533ControlUI", [] { return Make<panels::CVoice6533ControlUI>("Voice6533Control"); }},
    {"CNerioUSBDevice", nullptr},
    {"CNerioMousePadDevice", nullptr},
    {"CNerioHS6533Device", nullptr},
};

}  // namespace

QStringList RegisterControls(ui::ControlFactory& factory) {
    QStringList names;
    // The result lists only the registered names, so it is shorter than the table by the number of
    // null entries, five here. The factory's registration order follows the table.
    for (const Entry& entry : kControls) {
        if (entry.make == nullptr)
            continue;
        factory.Register(QString::fromLatin1(entry.class_name), entry.make());
        names.append(QString::fromLatin1(entry.class_name));
    }
    return names;
}

}  // namespace zepho7::app
