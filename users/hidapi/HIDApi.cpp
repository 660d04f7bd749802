// The desk reader library: the six functions the client loads by name, over the system's
// HID library (hidraw). Devices are found by vendor, product and interface; each handle is
// the open hidraw descriptor, so the reading handle gives one input report per read. A
// missing device or a device without permission is a negative handle, never an error.
#include <hidapi/hidapi.h>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <mutex>

#define HIDAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_mutex;
int g_cursor[8] = {};  // the device index last opened per interface

// The index-th device of the ids with that interface, opened; -1 when there is none.
int openNth(unsigned vid, unsigned pid, unsigned usagePage, unsigned usage, int iface, int index)
{
    if (hid_init() != 0)
        return -1;
    hid_device_info* all = hid_enumerate(static_cast<unsigned short>(vid), static_cast<unsigned short>(pid));
    int fd = -1, seen = 0;
    for (hid_device_info* d = all; d; d = d->next) {
        if (d->interface_number != iface)
            continue;
        if ((usagePage && d->usage_page != usagePage) || (usage && d->usage != usage))
            continue;
        if (seen++ == index) {
            fd = ::open(d->path, O_RDWR | O_CLOEXEC);
            break;
        }
    }
    hid_free_enumeration(all);
    // Handles are plain descriptors: the library keeps nothing between calls.
    hid_exit();
    return fd;
}

}  // namespace

HIDAPI_EXPORT int OpenFirstHIDDevice(unsigned vendorId, unsigned productId, unsigned usagePage, unsigned usage,
                                     int interfaceIndex)
{
    std::lock_guard lock(g_mutex);
    const int slot = interfaceIndex & 7;
    g_cursor[slot] = 0;
    return openNth(vendorId, productId, usagePage, usage, interfaceIndex, 0);
}

HIDAPI_EXPORT int OpenNextHIDDevice(unsigned vendorId, unsigned productId, unsigned usagePage, unsigned usage,
                                    int interfaceIndex)
{
    std::lock_guard lock(g_mutex);
    const int slot = interfaceIndex & 7;
    return openNth(vendorId, productId, usagePage, usage, interfaceIndex, ++g_cursor[slot]);
}

HIDAPI_EXPORT int CloseHIDDevice(int handle) { return handle >= 0 && ::close(handle) == 0 ? 1 : 0; }

HIDAPI_EXPORT int SetFeature(int handle, unsigned char* report, int length)
{
    if (handle < 0 || !report || length <= 0)
        return 0;
    return ::ioctl(handle, HIDIOCSFEATURE(length), report) >= 0 ? 1 : 0;
}

HIDAPI_EXPORT int GetFeature(int handle, unsigned char* report, int length)
{
    if (handle < 0 || !report || length <= 0)
        return 0;
    return ::ioctl(handle, HIDIOCGFEATURE(length), report) >= 0 ? 1 : 0;
}

HIDAPI_EXPORT int HIDDeviceExist(unsigned vendorId, unsigned productId)
{
    std::lock_guard lock(g_mutex);
    if (hid_init() != 0)
        return 0;
    hid_device_info* all = hid_enumerate(static_cast<unsigned short>(vendorId), static_cast<unsigned short>(productId));
    const int found = all ? 1 : 0;
    hid_free_enumeration(all);
    hid_exit();
    return found;
}
