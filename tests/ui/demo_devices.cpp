// Linked with the real main() and the engine double: a few made-up devices
// arrive through the ring as from the worker thread, for screenshots of the
// window without touching any network.
#include <QCoreApplication>
#include <QTimer>

#include <thread>

#include "engine_double.h"

namespace
{

void fillDemoDevices()
{
    QTimer::singleShot(200, [] {
        std::thread worker([] {
            struct Device {
                const char *ip, *mac, *type, *name;
            };
            const Device devices[] = {
                {"192.168.1.20", "00:1a:2b:00:10:4c", "WX-200", "Boiler room"},
                {"192.168.1.7", "00:1a:2b:00:0f:e1", "WX-100", "Front door"},
                {"192.168.1.113", "00:1a:2b:00:21:07", "WX-300", "Greenhouse"},
                {"192.168.1.9", "00:1a:2b:00:0c:3a", "WX-200",
                 "K\xc3\xbc"
                 "che"},
                {"192.168.1.54", "00:1a:2b:00:19:b2", "WX-100", "Workshop"},
            };
            for (const Device &d : devices) {
                while (!engine_double::publish(d.ip, d.mac, d.type, d.name))
                    std::this_thread::yield();
            }
        });
        worker.detach();
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(fillDemoDevices)
