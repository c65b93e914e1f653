#include "core/api/Transports.h"

#include "core/base/DeviceBase.h"
#include "core/base/SdkConfig.h"
#include "gige/device/GigeDevice.h"
#include "Sys/Log.h"
#include "usb3/device/QxUsb3Device.h"
#include "usb3/QxUsb3EnumHelper.h"

using namespace qx::usb3;

using namespace qx::usb3::device;

using namespace qx::gige::device;

using namespace qx::core::base;

namespace qx::core::api {

TransportHooks defaultTransportHooks() {
    TransportHooks hooks;
    hooks.enumGige = [](std::vector<DeviceInfo>& list, uint16_t timeoutMs, const std::atomic<bool>& interrupt) {
        GigeDevice::enumDevice(timeoutMs, list, &interrupt);
    };
    hooks.enumUsb3 = [](std::vector<DeviceInfo>& list) {
        g_usb3EnumHelper.setXmlDirectory([] { return getQxUsb3XmlPath(getSdkConfig()); });
        enumUsb3Device(list);
    };
    hooks.makeGige = [](const DeviceInfo&) -> std::unique_ptr<DeviceBase> { return std::make_unique<GigeDevice>(); };
    hooks.makeUsb3 = [](const DeviceInfo&) -> std::unique_ptr<DeviceBase> { return std::make_unique<QxUsb3Device>(); };
    return hooks;
}

TransportHooks& transportHooks() {
    static TransportHooks hooks = defaultTransportHooks();
    return hooks;
}

ScopedTransportHooks::ScopedTransportHooks(TransportHooks hooks) : m_saved(transportHooks()) {
    transportHooks() = std::move(hooks);
}

ScopedTransportHooks::~ScopedTransportHooks() { transportHooks() = std::move(m_saved); }

} // namespace qx::core::api
