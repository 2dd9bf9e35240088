// A desktop settings portal of the tests' own on the private session bus, serving the appearance
// settings (color-scheme) and signalling their changes as a desktop does when the user switches.
#pragma once

#include <cstdint>
#include <memory>

#include "bus_service.h"

namespace vanu::test {

// Owns org.freedesktop.portal.Desktop from its own thread and connection until destroyed.
class FakeSettingsPortal {
public:
    // 0 no preference, 1 dark, 2 light.
    explicit FakeSettingsPortal(std::uint32_t color_scheme);
    ~FakeSettingsPortal();
    FakeSettingsPortal(const FakeSettingsPortal&) = delete;
    FakeSettingsPortal& operator=(const FakeSettingsPortal&) = delete;

    // The user switches: the value changes and SettingChanged goes out.
    void set_color_scheme(std::uint32_t color_scheme);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<BusServiceThread> bus_;
};

}  // namespace vanu::test
